const dictionary: Readonly<Record<string, string>> = {
  "app.name": "ZEVRIN Kavrel",
  "app.shortName": "Kavrel",
};

export default dictionary;

// A technical value (host, address, port) that may wrap: a line break is allowed after each dot, hyphen and
// slash and before a colon, so a narrow column breaks it between its parts rather than between two letters.
import { Fragment } from "react";

export function Breakable({ text }: { text: string }) {
  const parts = text.split(/(?<=[./-])|(?=:)/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}

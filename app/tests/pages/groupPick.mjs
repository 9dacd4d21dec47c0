// The list page's group filter, a button with a list drawn by the page, as a person uses it with the pointer.

const ENTRY = "#px-group-list [role=option]";

/** The entry for group (its name, then its count in parentheses), or every group's for "". */
function entryText(group) {
  if (group === "") return /^Tất cả nhóm$/;
  return new RegExp(`^${group.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\([\\d.]+\\)$`);
}

/** Opens the filter's list with a click, unless it is open. */
async function openList(page) {
  if ((await page.locator("#px-group").getAttribute("aria-expanded")) !== "true") await page.locator("#px-group").click();
  await page.locator(ENTRY).first().waitFor();
}

/** Chooses group ("" for every group) with a click on its entry. */
export async function chooseGroup(page, group) {
  await openList(page);
  await page.locator(ENTRY, { hasText: entryText(group) }).click();
  await page.locator(ENTRY).first().waitFor({ state: "detached" });
}

/** The entries the open list draws, read and closed again with Escape. */
export async function groupEntries(page) {
  await openList(page);
  const texts = await page.locator(ENTRY).allInnerTexts();
  await page.keyboard.press("Escape");
  await page.locator(ENTRY).first().waitFor({ state: "detached" });
  return texts;
}

/** The text the closed filter shows (a value cut in its middle as a whole). */
export const groupShown = (page) => page.locator("#px-group .picker__value").innerText();

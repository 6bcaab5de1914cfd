// Steps the till's browser tests repeat: a signed-in till, products put in the cart by their
// tiles, a member attached in the payment dialog, and a sale paid and confirmed.
import { newPage, signIn } from './browser.mjs';

// A new page signed in (the manager unless `username` and `pin` say otherwise) with the till's
// tiles drawn; `size` is the window's, the till's 1366 × 768 by default.
export async function openTill(browser, base, { size, ...who } = {}) {
  const page = await newPage(browser, base, size);
  await signIn(page, who);
  await page.waitForSelector('.tile');
  return page;
}

// Taps each named product's tile once, in order.
export async function addTiles(page, ...names) {
  for (const name of names) await page.locator('.tile', { hasText: name }).click();
}

// In the open payment dialog: finds a member by phone or name and picks the one named.
export async function pickMember(page, keyword, name) {
  await page.click('button:has-text("添加会员")');
  await page.fill('input[name=member-keyword]', keyword);
  await page.click('button:has-text("查找")');
  await page.click(`.pick:has-text("${name}")`);
}

// Confirms the open payment dialog and waits for the till to show the finished sale.
export async function confirmSale(page) {
  await page.click('[data-test=confirm]');
  await page.waitForSelector('[data-test=last-sale]');
}

// Pays the cart: opens the payment dialog, runs `inDialog` there (attaching a member, say),
// picks the method by its label (the dialog's default when none) and confirms.
export async function checkout(page, { method, inDialog } = {}) {
  await page.click('[data-test=pay]');
  if (inDialog) await inDialog();
  if (method) await page.click(`label.method:has-text("${method}")`);
  await confirmSale(page);
}

// CSV for spreadsheet programs. A byte-order mark makes Excel read the text as
// UTF-8 (ș, ț and Cyrillic names come out right), and the separator is ";" since
// Romanian and Russian settings use "," as the decimal mark, so Excel splits
// only on ";" there; LibreOffice and Google Sheets detect either.

export const BOM = "\uFEFF";
export const SEPARATOR = ";";

/**
 * One cell. Viewers choose their own names, so a name that a spreadsheet would
 * run as a formula (=, +, -, @ at the start) gets a leading apostrophe.
 */
export function csvCell(value: string | number): string {
  let text = typeof value === "number" ? (Number.isFinite(value) ? String(value) : "") : value;
  if (typeof value === "string" && /^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[";\r\n,]/.test(text) || text !== text.trim() ? `"${text.replace(/"/g, '""')}"` : text;
}

export function toCsv(rows: readonly (readonly (string | number)[])[]): string {
  return BOM + rows.map((r) => r.map(csvCell).join(SEPARATOR)).join("\r\n") + "\r\n";
}

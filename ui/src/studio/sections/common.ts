import type { Lang, Texts } from "../../lib/i18n";
import type { Show } from "../../show/show";
import type { Section } from "../shell";

export interface SectionProps {
  show: Show;
  t: Texts;
  lang: Lang;
  go: (s: Section) => void;
}

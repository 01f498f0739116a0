// Words of the pages: Romanian by default, Russian complete.

export type Lang = "ro" | "ru";

export function pickLang(value: unknown): Lang {
  return value === "ru" ? "ru" : "ro";
}

const LOCALE: Record<Lang, string> = { ro: "ro-RO", ru: "ru-RU" };

const numberFormats = new Map<Lang, Intl.NumberFormat>();

/** Whole numbers with the language's thousands separator (1.204 / 1 204). */
export function formatNumber(lang: Lang, n: number): string {
  let f = numberFormats.get(lang);
  if (!f) {
    f = new Intl.NumberFormat(LOCALE[lang], { maximumFractionDigits: 0, useGrouping: true });
    numberFormats.set(lang, f);
  }
  return f.format(n);
}

/** HH:MM:SS of a local time. */
export function clock(date: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

type Forms = { one: string; few: string; many: string };

const pluralRules = new Map<Lang, Intl.PluralRules>();

/** "1 spectator", "1.204 spectatori"; Russian picks one of three forms. */
export function counted(lang: Lang, n: number, forms: Forms): string {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(LOCALE[lang]);
    pluralRules.set(lang, rules);
  }
  const rule = rules.select(n);
  const word = rule === "one" ? forms.one : rule === "few" ? forms.few : rule === "many" ? forms.many : forms.few;
  return `${formatNumber(lang, n)} ${word}`;
}

export interface Texts {
  minimize: string;
  close: string;
  streamRetrying: string;
  notConnected: string;
  connecting: string;
  live: string;
  viewers: Forms;
  coins: Forms;
  overlaysTitle: string;
  overlayBase: string;
  overlayViews: string;
  settingsTitle: string;
  noSettings: string;
  loading: string;
  initFailed: (error: string) => string;
  retry: string;
  copyView: string;
  copied: (view: string) => string;
  copyFailed: (error: string) => string;
  testOverlay: string;
  testOverlayText: string;
  testSent: (overlays: number) => string;
  testFailed: (error: string) => string;
  feedTitle: string;
  feedEmpty: string;
  networkError: string;
  frame: FrameTexts;
  views: Record<string, string>;
}

export interface FrameTexts {
  chat: string;
  gift: (name: string, count: number) => string;
  like: (count: number) => string;
  join: string;
  follow: string;
  share: string;
  subscribe: (months: number) => string;
  viewersNow: (viewers: string) => string;
  battle: string;
  battleScore: string;
  connectingTo: (name: string) => string;
  liveAs: (name: string) => string;
  twitch: string;
  deck: (action: string) => string;
  acceptedInput: string;
  control: string;
  source: string;
  receipt: string;
  someone: string;
  kinds: Record<string, string>;
}

const ro: Texts = {
  minimize: "Minimizează",
  close: "Închide",
  streamRetrying: "Se reconectează la program…",
  notConnected: "Neconectat la TikTok",
  connecting: "Se conectează…",
  live: "LIVE",
  viewers: { one: "spectator", few: "spectatori", many: "spectatori" },
  coins: { one: "monedă", few: "monede", many: "monede" },
  overlaysTitle: "Overlay-uri",
  overlayBase: "Adresa overlay-urilor",
  overlayViews: "Adaugă-le în OBS ca sursă „Browser”. Apasă pe o vedere ca să-i copiezi adresa:",
  settingsTitle: "Setări salvate",
  noSettings: "Nicio setare salvată încă.",
  loading: "Se încarcă…",
  initFailed: (e) => `Nu am putut citi setările (${e}).`,
  retry: "Încearcă din nou",
  copyView: "Copiază adresa",
  copied: (v) => `Adresa pentru „${v}” a fost copiată.`,
  copyFailed: (e) => `Nu am putut copia adresa (${e}).`,
  testOverlay: "Trimite un test",
  testOverlayText: "Salut din PELDRA Studio!",
  testSent: (n) =>
    n === 0
      ? "Trimis. Niciun overlay nu e deschis acum."
      : n === 1
        ? "Trimis la 1 overlay deschis."
        : `Trimis la ${n} overlay-uri deschise.`,
  testFailed: (e) => `Nu s-a putut trimite (${e}).`,
  feedTitle: "Evenimente live",
  feedEmpty: "Nimic încă. Evenimentele apar aici pe măsură ce sosesc.",
  networkError: "programul nu răspunde",
  frame: {
    chat: "scrie",
    gift: (name, count) => `a trimis ${name}${count > 1 ? ` ×${count}` : ""}`,
    like: (count) => (count === 1 ? "a dat un like" : `a dat ${count} like-uri`),
    join: "a intrat",
    follow: "te urmărește",
    share: "a distribuit live-ul",
    subscribe: (m) => (m > 1 ? `s-a abonat (luna ${m})` : "s-a abonat"),
    viewersNow: (c) => `${c} acum`,
    battle: "Bătălie",
    battleScore: "Scor în bătălie",
    connectingTo: (n) => `Se conectează la @${n}`,
    liveAs: (n) => `Conectat la @${n}`,
    twitch: "Twitch",
    deck: (a) => `Comandă de la telecomandă: ${a}`,
    acceptedInput: "Comandă acceptată",
    control: "Comandă de la un instrument local",
    source: "Raport de la un overlay",
    receipt: "Confirmare de redare",
    someone: "Cineva",
    kinds: {
      chat: "Chat",
      gift: "Cadou",
      like: "Like",
      join: "Intrare",
      follow: "Urmărire",
      share: "Distribuire",
      subscribe: "Abonare",
      viewers: "Public",
      battle: "Bătălie",
      status: "Stare",
      twitch: "Twitch",
      deck: "Telecomandă",
      control: "Punte",
      overlay: "Overlay",
      other: "Altceva",
    },
  },
  views: {
    all: "Toate",
    top: "Top",
    pk: "PK",
    goal: "Obiectiv",
    game: "Joc",
    alerts: "Alerte",
    battle: "Bătălie",
    mascot: "Mascotă",
    audience: "Public",
  },
};

const ru: Texts = {
  minimize: "Свернуть",
  close: "Закрыть",
  streamRetrying: "Переподключение к программе…",
  notConnected: "Не подключено к TikTok",
  connecting: "Подключение…",
  live: "LIVE",
  viewers: { one: "зритель", few: "зрителя", many: "зрителей" },
  coins: { one: "монета", few: "монеты", many: "монет" },
  overlaysTitle: "Оверлеи",
  overlayBase: "Адрес оверлеев",
  overlayViews: "Добавьте их в OBS как источник «Браузер». Нажмите на вид, чтобы скопировать адрес:",
  settingsTitle: "Сохранённые настройки",
  noSettings: "Настройки ещё не сохранены.",
  loading: "Загрузка…",
  initFailed: (e) => `Не удалось прочитать настройки (${e}).`,
  retry: "Повторить",
  copyView: "Скопировать адрес",
  copied: (v) => `Адрес для «${v}» скопирован.`,
  copyFailed: (e) => `Не удалось скопировать адрес (${e}).`,
  testOverlay: "Отправить тест",
  testOverlayText: "Привет из PELDRA Studio!",
  testSent: (n) => (n === 0 ? "Отправлено. Сейчас нет открытых оверлеев." : `Отправлено в открытые оверлеи: ${n}.`),
  testFailed: (e) => `Не удалось отправить (${e}).`,
  feedTitle: "События в эфире",
  feedEmpty: "Пока ничего. События появятся здесь по мере поступления.",
  networkError: "программа не отвечает",
  frame: {
    chat: "пишет",
    gift: (name, count) => `отправил(а) ${name}${count > 1 ? ` ×${count}` : ""}`,
    like: (count) => (count === 1 ? "поставил(а) лайк" : `поставил(а) лайков: ${count}`),
    join: "зашёл(зашла)",
    follow: "подписался(лась) на вас",
    share: "поделился(лась) эфиром",
    subscribe: (m) => (m > 1 ? `оформил(а) подписку (месяц ${m})` : "оформил(а) подписку"),
    viewersNow: (c) => `Сейчас ${c}`,
    battle: "Битва",
    battleScore: "Счёт битвы",
    connectingTo: (n) => `Подключение к @${n}`,
    liveAs: (n) => `Подключено к @${n}`,
    twitch: "Twitch",
    deck: (a) => `Команда с пульта: ${a}`,
    acceptedInput: "Команда принята",
    control: "Команда от локального инструмента",
    source: "Отчёт оверлея",
    receipt: "Подтверждение воспроизведения",
    someone: "Кто-то",
    kinds: {
      chat: "Чат",
      gift: "Подарок",
      like: "Лайк",
      join: "Вход",
      follow: "Подписка",
      share: "Репост",
      subscribe: "Подписка+",
      viewers: "Зрители",
      battle: "Битва",
      status: "Статус",
      twitch: "Twitch",
      deck: "Пульт",
      control: "Мост",
      overlay: "Оверлей",
      other: "Другое",
    },
  },
  views: {
    all: "Все",
    top: "Топ",
    pk: "PK",
    goal: "Цель",
    game: "Игра",
    alerts: "Оповещения",
    battle: "Битва",
    mascot: "Талисман",
    audience: "Зрители",
  },
};

export const TEXTS: Record<Lang, Texts> = { ro, ru };

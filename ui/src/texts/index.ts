/**
 * The language of the views. Chinese ("zh-CN") is the default and the texts' original;
 * English ("en") is shown when the configuration's "general.locale" says so. The shell
 * `App` reads the locale from the configuration at start and after every save, and
 * provides it to the views through `LocaleContext`; each view keeps its own table of texts
 * (sender.ts, receiver.ts, settings.ts beside this file), one entry per locale.
 */
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export type Locale = 'zh-CN' | 'en';

export const DEFAULT_LOCALE: Locale = 'zh-CN';

/** The locale a configuration asks for; anything but "en" keeps Chinese. */
export function localeOf(config: { general?: { locale?: unknown } } | null | undefined): Locale {
  return config?.general?.locale === 'en' ? 'en' : DEFAULT_LOCALE;
}

export const LocaleContext = createContext<Locale>(DEFAULT_LOCALE);

/** The locale in force for the calling view. */
export function useLocale(): Locale {
  return useContext(LocaleContext);
}

/** Picks a view's texts for the locale in force: `const t = useTexts(SENDER_TEXTS)`. */
export function useTexts<T>(table: Record<Locale, T>): T {
  return table[useLocale()];
}

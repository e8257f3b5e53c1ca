import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { bridgeReady, errorText, invoke, listen, windowLabel } from './bridge';
import { DEFAULT_LOCALE, LocaleContext, localeOf, type Locale } from './texts';
import { ReceiverView } from './views/ReceiverView';
import { SenderView } from './views/SenderView';
import { SettingsView } from './views/SettingsView';

export type View = 'sender' | 'receiver' | 'settings';

/** Label of the window that the receiver session opens; every other window is a main window. */
const RECEIVER_WINDOW = 'receiver';

/**
 * The root of every window. The receiver window shows the receiver view, every other window
 * the sender view, which the settings view replaces on request. Nothing is shown until the
 * window's label and the configured language are known, so that the receiver window never
 * starts the sender view's work and no text changes language under the user's eyes.
 *
 * The tray, the start hotkey and a cast that starts switch the main window's view; the
 * receiver window keeps its own. A saved configuration switches the language in every window.
 */
export function App() {
  // With the view shown before: the sender view puts the focus back on its settings button
  // when the settings close.
  const [{ view, previous }, setShown] = useState<{ view: View | null; previous: View | null }>({
    view: null,
    previous: null,
  });
  const setView = (next: View) =>
    setShown((shown) => (shown.view === next ? shown : { view: next, previous: shown.view }));
  const [locale, setLocale] = useState<Locale>(DEFAULT_LOCALE);

  useEffect(() => {
    let alive = true;
    let unlisten: Array<() => void> = [
      listen('settings-saved', (config) => setLocale(localeOf(config))),
    ];

    /** The window's first view, once the configured language is known. */
    const start = (first: View) =>
      invoke('get_config')
        .then(
          (config) => alive && setLocale(localeOf(config)),
          (failure: unknown) => console.error('Failed to get config:', errorText(failure)),
        )
        .finally(() => {
          if (!alive) return;
          setView(first);
          if (first === 'receiver') return;
          unlisten.push(
            listen('hotkey-start', () => setView('sender')),
            listen('cast-started', () => setView('sender')),
            listen('tray-action', (action) => {
              if (action === 'open_settings') setView('settings');
            }),
          );
        });

    bridgeReady()
      .then(() => windowLabel())
      .then(
        (label) => start(label === RECEIVER_WINDOW ? 'receiver' : 'sender'),
        (failure: unknown) => {
          console.error('Failed to get window label:', failure);
          start('sender');
        },
      );

    return () => {
      alive = false;
      unlisten.forEach((stop) => stop());
      unlisten = [];
    };
  }, []);

  // With the texts' own commit, not a frame later: the page never shows texts of one
  // language under the other's name.
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  let content;
  switch (view) {
    case 'sender':
      content = <SenderView onOpenSettings={() => setView('settings')} backFromSettings={previous === 'settings'} />;
      break;
    case 'receiver':
      content = <ReceiverView />;
      break;
    case 'settings':
      content = <SettingsView onClose={() => setView('sender')} />;
      break;
    default:
      content = <div class="view" />;
  }
  return <LocaleContext.Provider value={locale}>{content}</LocaleContext.Provider>;
}

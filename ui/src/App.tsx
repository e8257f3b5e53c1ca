import { useEffect, useState } from 'preact/hooks';
import { bridgeReady, listen, windowLabel } from './bridge';
import { ReceiverView } from './views/ReceiverView';
import { SenderView } from './views/SenderView';
import { SettingsView } from './views/SettingsView';

export type View = 'sender' | 'receiver' | 'settings';

/**
 * The root of every window. The receiver window shows the receiver view, every other
 * window the sender view; the settings view replaces the sender view on request. Nothing
 * is shown until the window's label is known, so that the receiver window never starts
 * the sender view's work.
 */
export function App() {
  const [view, setView] = useState<View | null>(null);

  useEffect(() => {
    let alive = true;
    let unlisten: Array<() => void> = [];

    const start = (first: View) => {
      if (!alive) return;
      setView(first);
      unlisten = [
        listen('hotkey-start', () => setView('sender')),
        listen('cast-started', () => setView('sender')),
        listen<string>('tray-action', (action) => {
          if (action === 'open_settings') setView('settings');
        }),
      ];
    };

    bridgeReady()
      .then(() => windowLabel())
      .then(
        (label) => start(label === 'receiver' ? 'receiver' : 'sender'),
        (error: unknown) => {
          console.error('Failed to get window label:', error);
          start('sender');
        },
      );

    return () => {
      alive = false;
      unlisten.forEach((stop) => stop());
    };
  }, []);

  switch (view) {
    case 'sender':
      return <SenderView onOpenSettings={() => setView('settings')} />;
    case 'receiver':
      return <ReceiverView />;
    case 'settings':
      return <SettingsView onClose={() => setView('sender')} />;
    default:
      return <div class="view" />;
  }
}

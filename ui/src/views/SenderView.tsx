import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { listen, openUrl } from '../bridge';
import { focusFirst, focusIsFree, useOnChange } from '../components/focus';
import { bridgeCore, useStore } from '../store';
import { useTexts } from '../texts';
import { SENDER_TEXTS } from '../texts/sender';
import { PRODUCT_NAME } from '../types';
import { AboutBox } from './sender/AboutBox';
import { CastStore } from './sender/cast';
import { CastButton, CastCountersLine } from './sender/CastButton';
import { CastCounters } from './sender/castCounters';
import { ControlRequestStore } from './sender/controlRequest';
import { DeviceList } from './sender/DeviceList';
import { DeviceStore } from './sender/devices';
import { ErrorLine } from './sender/errorLine';
import { ManualCast } from './sender/ManualCast';
import { MonitorChoiceRow } from './sender/MonitorChoiceRow';
import { MonitorChoice } from './sender/monitors';
import { ReceiverButton } from './sender/ReceiverButton';
import { ReceiverSwitch } from './sender/receiverSwitch';
import { RemoteStop } from './sender/RemoteStop';
import { RequestDialog } from './sender/RequestDialog';

export interface SenderViewProps {
  /** Asks the shell for the settings view. */
  onOpenSettings(): void;
  /** The view comes back from the settings: the focus goes to the button that opened them. */
  backFromSettings?: boolean;
}

const DEFAULT_PORT = '20000';

/**
 * The main window's home: the receivers found on the network, a cast to some of them or to a
 * typed address, its counters while it runs, the monitor it shows (when there are several),
 * this computer's own receiver, answers to control requests (with the device and code of one
 * from another machine), the end of such a control, and the about box.
 * The view keeps no state of the core's beyond what the core's answers and events tell it;
 * the stores of ./sender hold that, the view only the form it shows.
 */
export function SenderView({ onOpenSettings, backFromSettings = false }: SenderViewProps) {
  const texts = useTexts(SENDER_TEXTS);
  const errors = useStore(() => new ErrorLine());
  // Started in this order, they ask the core in the order the view always has.
  const found = useStore(() => new DeviceStore(bridgeCore, errors));
  const cast = useStore(() => new CastStore(bridgeCore, errors));
  const control = useStore(() => new ControlRequestStore(bridgeCore, errors));
  const receiver = useStore(() => new ReceiverSwitch(bridgeCore, errors));
  const monitor = useStore(() => new MonitorChoice(bridgeCore, errors));
  const counters = useStore(() => new CastCounters(bridgeCore));

  const [address, setAddress] = useState('');
  const [port, setPort] = useState(DEFAULT_PORT);
  const [manualOpen, setManualOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);

  useEffect(
    () =>
      listen('tray-action', (action) => {
        if (action === 'about') setAboutOpen(true);
      }),
    [],
  );

  const { devices, searching } = found.state;
  const { casting, selection } = cast.state;
  const { requestOpen, requestSession, remoteSession } = control.state;
  const error = errors.text(texts);

  useEffect(() => counters.follow(casting), [casting]);

  const viewRef = useRef<HTMLDivElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const castButton = useRef<HTMLButtonElement>(null);
  const manualCastButton = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (backFromSettings) settingsButton.current?.focus();
  }, []);
  // A cast that starts or stops disables the control the user was on (a device, the manual
  // "投屏"): the focus goes to the button that now stops or starts the cast, or, when a cast
  // to a typed address has stopped, to the manual button.
  useOnChange(casting, () => {
    const view = viewRef.current;
    if (!focusIsFree(view)) return;
    focusFirst(
      castButton.current,
      manualCastButton.current,
      view?.querySelector<HTMLElement>('.device-item'),
      view?.querySelector<HTMLElement>('.refresh-button'),
    );
  });

  return (
    <div class="view sender-view" ref={viewRef}>
      <header class="view-header">
        <div class="brand">
          <span class="brand-icon" aria-hidden="true">
            📺
          </span>
          <h1 class="brand-title">{PRODUCT_NAME}</h1>
        </div>
        <button
          type="button"
          ref={settingsButton}
          class="icon-button"
          title={texts.settings}
          aria-label={texts.settings}
          onClick={onOpenSettings}
        >
          ⚙
        </button>
      </header>
      <main class="sender-body">
        <section class="device-section" aria-labelledby="sender-devices-title">
          <div class="section-header">
            <h2 class="section-title" id="sender-devices-title">
              {texts.discoverSection}
            </h2>
            <button type="button" class={searching ? 'refresh-button searching' : 'refresh-button'} onClick={() => found.search()}>
              {searching ? texts.searching : texts.refresh}
            </button>
          </div>
          <DeviceList
            devices={devices}
            selection={selection}
            casting={casting}
            error={error}
            texts={texts}
            onToggle={(id) => cast.toggle(id)}
          />
        </section>
        <ManualCast
          open={manualOpen}
          address={address}
          port={port}
          casting={casting}
          texts={texts}
          onToggle={() => setManualOpen((open) => !open)}
          onAddress={setAddress}
          onPort={setPort}
          onCast={() => cast.castTo(address, port)}
          castButtonRef={manualCastButton}
        />
        <MonitorChoiceRow
          monitors={monitor.state.config ? monitor.state.monitors : []}
          chosen={monitor.chosen}
          casting={casting}
          texts={texts}
          onChoose={(index) => monitor.choose(index)}
        />
        <CastButton
          casting={casting}
          selection={selection}
          devices={devices}
          texts={texts}
          onCast={() => cast.cast()}
          onStop={() => cast.stop()}
          buttonRef={castButton}
        />
        {casting && <CastCountersLine counts={counters.state.counts} texts={texts} />}
        {remoteSession?.state === 'granted' && (
          <RemoteStop session={remoteSession} texts={texts} onStop={() => control.stopRemote()} />
        )}
        <ReceiverButton on={receiver.state.on} texts={texts} onToggle={() => receiver.toggle()} />
        {error && !casting && (
          <p class="error-line" role="alert">
            {error}
          </p>
        )}
      </main>
      {requestOpen && (
        <RequestDialog
          session={requestSession}
          remote={remoteSession?.session_id === requestSession ? remoteSession : null}
          texts={texts}
          onAllow={() => control.answer(true)}
          onReject={() => control.answer(false)}
        />
      )}
      {aboutOpen && (
        <AboutBox texts={texts} onOpenSite={(url) => openUrl(url).catch((failure: unknown) => errors.report(failure))} onClose={() => setAboutOpen(false)} />
      )}
    </div>
  );
}

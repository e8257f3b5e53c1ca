import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen, openUrl } from '../bridge';
import { DISCOVERY_RUNNING } from '../commands';
import type { ControlSession } from '../events';
import { useTexts } from '../texts';
import { SENDER_TEXTS } from '../texts/sender';
import { PRODUCT_NAME, type CastStatus, type DeviceInfo } from '../types';
import { AboutBox } from './sender/AboutBox';
import { CastButton } from './sender/CastButton';
import { DeviceList } from './sender/DeviceList';
import { ManualCast } from './sender/ManualCast';
import { ReceiverButton } from './sender/ReceiverButton';
import { RemoteStop } from './sender/RemoteStop';
import { RequestDialog } from './sender/RequestDialog';

export interface SenderViewProps {
  /** Asks the shell for the settings view. */
  onOpenSettings(): void;
}

/** How long the refresh button shows the search after the core has answered. */
const SEARCH_INDICATION_MS = 3000;

const DEFAULT_PORT = '20000';

/** The typed port as the number sent to the core; a field that holds no number sends null, which the core refuses. */
function portNumber(typed: string): number | null {
  const value = typed.trim() === '' ? Number.NaN : Number(typed);
  return Number.isFinite(value) ? value : null;
}

/** A "control-session" payload or `get_control_session` answer; anything else is no session. */
function controlSession(value: unknown): ControlSession | null {
  if (typeof value !== 'object' || value === null) return null;
  const { session_id, name, address, code, state } = value as Record<string, unknown>;
  if (typeof session_id !== 'string' || session_id === '') return null;
  const text = (field: unknown) => (typeof field === 'string' ? field : String(field ?? ''));
  return {
    session_id,
    name: text(name),
    address: text(address),
    code: text(code),
    state: state === 'granted' ? 'granted' : 'pending',
  };
}

/** The receiver ids of a running cast to discovered devices (a cast to a typed address has none). */
function castDeviceIds(status: CastStatus): string[] {
  if (status.mode === 'manual' || !status.target_device?.id) return [];
  return status.target_device.id.split(',').filter((id) => id !== '');
}

/**
 * The main window's home: the receivers found on the network, a cast to some of them or to a
 * typed address, this computer's own receiver, answers to control requests (with the device
 * and code of one from another machine), the end of such a control, and the about box.
 * The view keeps no state of the core's beyond what the core's answers and events tell it.
 */
export function SenderView({ onOpenSettings }: SenderViewProps) {
  const texts = useTexts(SENDER_TEXTS);

  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [casting, setCasting] = useState(false);
  const [selection, setSelection] = useState<string[]>([]);
  const [receiverOn, setReceiverOn] = useState(false);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState('');
  const [address, setAddress] = useState('');
  const [port, setPort] = useState(DEFAULT_PORT);
  const [manualOpen, setManualOpen] = useState(false);
  const [requestOpen, setRequestOpen] = useState(false);
  const [requestSession, setRequestSession] = useState('');
  const [remoteSession, setRemoteSession] = useState<ControlSession | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);

  // What event handlers and answers that arrive later must read: the values of the latest render.
  const latest = useRef({ texts, selection, address, port, receiverOn, requestOpen, requestSession, remoteSession });
  latest.current = { texts, selection, address, port, receiverOn, requestOpen, requestSession, remoteSession };

  const alive = useRef(true);
  // The list is fetched once per "devices-updated", but never twice at a time: events that
  // arrive while a fetch runs are answered by one more fetch after it, so that a burst of
  // answers (or a network that floods them) costs a few fetches, and the last fetch always
  // follows the last event.
  const deviceFetch = useRef({ running: false, again: false });
  const reloadDevices = () => {
    const fetch = deviceFetch.current;
    if (fetch.running) {
      fetch.again = true;
      return;
    }
    fetch.running = true;
    invoke('get_discovered_devices')
      .then(
        (list) => alive.current && Array.isArray(list) && setDevices(list),
        (failure: unknown) => console.error('Failed to get devices:', errorText(failure)),
      )
      .finally(() => {
        fetch.running = false;
        if (fetch.again) {
          fetch.again = false;
          reloadDevices();
        }
      });
  };
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // Set once an event or the user has decided the state, so a late status answer cannot undo it.
  const castDecided = useRef(false);
  const receiverDecided = useRef(false);
  const remoteDecided = useRef(false);

  const fail = (failure: unknown) => {
    if (alive.current) setError(errorText(failure));
  };

  const refresh = () => {
    setSearching(true);
    invoke('discover_devices')
      .then(
        () => undefined,
        (failure: unknown) => {
          if (errorText(failure) !== DISCOVERY_RUNNING) fail(failure);
        },
      )
      .finally(() => {
        if (!alive.current) return;
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          setSearching(false);
        }, SEARCH_INDICATION_MS);
        timers.current.add(timer);
      });
  };

  const startCast = () => {
    const deviceIds = latest.current.selection;
    if (deviceIds.length === 0) return;
    setError('');
    invoke('start_cast', { deviceIds }).catch(fail);
  };

  const startManualCast = () => {
    const ip = latest.current.address.trim();
    if (ip === '') return;
    setError('');
    invoke('start_cast_manual', { ip, port: portNumber(latest.current.port) }).catch(fail);
  };

  const toggleDevice = (id: string) =>
    setSelection((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id]));

  const setReceiver = (on: boolean) => {
    latest.current.receiverOn = on;
    setReceiverOn(on);
  };

  const toggleReceiver = () => {
    receiverDecided.current = true;
    const on = !latest.current.receiverOn;
    setReceiver(on);
    invoke(on ? 'start_receiver' : 'stop_receiver').catch((failure: unknown) => {
      if (!alive.current) return;
      setReceiver(!on);
      fail(failure);
    });
  };

  const showRequest = (open: boolean) => {
    latest.current.requestOpen = open;
    setRequestOpen(open);
  };

  const answerRequest = (command: 'accept_control' | 'reject_control') => {
    invoke(command, { sessionId: latest.current.requestSession })
      .catch(fail)
      .finally(() => alive.current && showRequest(false));
  };

  const showRemoteSession = (session: ControlSession | null) => {
    const shown = latest.current;
    // The remote request on screen has timed out or was withdrawn: nothing is left to answer.
    const asked = shown.requestOpen && shown.remoteSession?.session_id === shown.requestSession;
    if (asked && session?.session_id !== shown.requestSession) showRequest(false);
    shown.remoteSession = session;
    setRemoteSession(session);
  };

  const stopRemoteControl = () => {
    setError('');
    invoke('stop_remote_control').catch(fail);
  };

  useEffect(() => {
    alive.current = true;
    const unlisten = [
      listen('devices-updated', reloadDevices),
      listen('cast-started', () => {
        castDecided.current = true;
        setCasting(true);
      }),
      listen('cast-stopped', () => {
        castDecided.current = true;
        setCasting(false);
      }),
      listen('receiver-started', () => {
        receiverDecided.current = true;
        setReceiver(true);
      }),
      listen('receiver-stopped', () => {
        receiverDecided.current = true;
        setReceiver(false);
      }),
      listen('control-request', (session) => {
        const id = typeof session === 'string' ? session : String(session ?? '');
        latest.current.requestSession = id;
        setRequestSession(id);
        showRequest(true);
      }),
      listen('control-session', (session) => {
        remoteDecided.current = true;
        showRemoteSession(controlSession(session));
      }),
      listen('tray-action', (action) => {
        if (action === 'about') setAboutOpen(true);
        else if (action === 'start_cast') {
          if (latest.current.selection.length > 0) startCast();
          else setError(latest.current.texts.trayNoSelection);
        }
      }),
    ];

    refresh();

    // The core may be casting or receiving already (started before this view was shown).
    invoke('get_cast_status').then(
      (status) => {
        if (!alive.current || castDecided.current || !status?.active) return;
        setCasting(true);
        const ids = castDeviceIds(status);
        if (ids.length > 0) setSelection(ids);
      },
      (failure: unknown) => console.error('Failed to get cast status:', errorText(failure)),
    );
    invoke('get_control_session').then(
      (session) => {
        if (alive.current && !remoteDecided.current) showRemoteSession(controlSession(session));
      },
      (failure: unknown) => console.error('Failed to get the control session:', errorText(failure)),
    );
    invoke('get_receiver_status').then(
      (status) => {
        if (alive.current && !receiverDecided.current) setReceiver(status === true);
      },
      (failure: unknown) => console.error('Failed to get receiver status:', errorText(failure)),
    );

    return () => {
      alive.current = false;
      unlisten.forEach((stop) => stop());
      timers.current.forEach((timer) => clearTimeout(timer));
      timers.current.clear();
    };
  }, []);

  return (
    <div class="view sender-view">
      <header class="view-header">
        <div class="brand">
          <span class="brand-icon" aria-hidden="true">
            📺
          </span>
          <span class="brand-title">{PRODUCT_NAME}</span>
        </div>
        <button
          type="button"
          class="icon-button"
          title={texts.settings}
          aria-label={texts.settings}
          onClick={onOpenSettings}
        >
          ⚙
        </button>
      </header>
      <main class="sender-body">
        <section class="device-section">
          <div class="section-header">
            <span class="section-title">{texts.discoverSection}</span>
            <button type="button" class={searching ? 'refresh-button searching' : 'refresh-button'} onClick={refresh}>
              {searching ? texts.searching : texts.refresh}
            </button>
          </div>
          <DeviceList
            devices={devices}
            selection={selection}
            casting={casting}
            error={error}
            texts={texts}
            onToggle={toggleDevice}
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
          onCast={startManualCast}
        />
        <CastButton
          casting={casting}
          selection={selection}
          devices={devices}
          texts={texts}
          onCast={startCast}
          onStop={() => invoke('stop_cast').catch(fail)}
        />
        {remoteSession?.state === 'granted' && (
          <RemoteStop session={remoteSession} texts={texts} onStop={stopRemoteControl} />
        )}
        <ReceiverButton on={receiverOn} texts={texts} onToggle={toggleReceiver} />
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
          onAllow={() => answerRequest('accept_control')}
          onReject={() => answerRequest('reject_control')}
        />
      )}
      {aboutOpen && (
        <AboutBox texts={texts} onOpenSite={(url) => openUrl(url).catch(fail)} onClose={() => setAboutOpen(false)} />
      )}
    </div>
  );
}

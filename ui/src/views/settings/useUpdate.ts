import { useEffect, useRef, useState } from 'preact/hooks';
import { checkUpdate, downloadAndInstall, errorText, relaunch, type Update } from '../../bridge';
import type { SettingsTexts } from '../../texts/settings';

/** The update card's state. The message is kept as a function of the texts, so it follows a change of language. */
export interface UpdateState {
  checking: boolean;
  installing: boolean;
  message: ((t: SettingsTexts) => string) | null;
  available: boolean;
  newVersion: string;
  notes: string;
}

const IDLE: UpdateState = {
  checking: false,
  installing: false,
  message: null,
  available: false,
  newVersion: '',
  notes: '',
};

export interface Updater {
  state: UpdateState;
  /** Asks the shell whether a newer version exists. */
  check(): void;
  /** Downloads and installs the update the last check found, then restarts the program. */
  install(): void;
}

/**
 * Checking for, and installing, an update. Kept by the settings view rather than by the
 * about tab, so that a check or installation goes on while the user looks at another tab.
 */
export function useUpdate(version: string): Updater {
  const [state, setState] = useState<UpdateState>(IDLE);
  const found = useRef<Update | null>(null);
  const alive = useRef(true);

  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const update = (patch: Partial<UpdateState>) => {
    if (alive.current) setState((old) => ({ ...old, ...patch }));
  };

  async function check() {
    update({ checking: true, message: (t) => t.checkRunning, available: false });
    found.current = null;
    try {
      const offered = await checkUpdate();
      if (offered) {
        found.current = offered;
        const newVersion = String(offered.version);
        update({
          available: true,
          newVersion,
          notes: offered.notes ?? '',
          message: (t) => t.found(newVersion, version),
        });
      } else {
        update({ message: (t) => t.upToDate(version) });
      }
    } catch (failure) {
      const error = errorText(failure);
      update({ message: (t) => t.checkFailed(error) });
    } finally {
      update({ checking: false });
    }
  }

  async function install() {
    if (!found.current) return;
    update({ installing: true, message: (t) => t.installRunning });
    try {
      await downloadAndInstall();
      update({ message: (t) => t.installed });
      await relaunch();
    } catch (failure) {
      const error = errorText(failure);
      update({ message: (t) => t.installFailed(error) });
    } finally {
      update({ installing: false });
    }
  }

  return {
    state,
    check: () => void check(),
    install: () => void install(),
  };
}

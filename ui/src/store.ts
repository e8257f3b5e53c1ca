/**
 * The views' state outside the views: a store holds what a part of a view shows, changes it
 * as the core's events and answers arrive, and tells the view to render again. A view only
 * renders a store's state and hands the user's actions to it, so each part can be tested
 * alone with a scripted bridge.
 */
import { useEffect, useReducer, useState } from 'preact/hooks';
import type { Bridge } from './bridge';
import { invoke, listen } from './bridge';

/** What a store needs of the bridge: the core's commands and events. */
export type Core = Pick<Bridge, 'invoke' | 'listen'>;

/** The real bridge, for the views. */
export const bridgeCore: Core = { invoke, listen };

export class Store<S extends object> {
  #state: S;
  readonly #listeners = new Set<() => void>();

  constructor(initial: S) {
    this.#state = initial;
  }

  get state(): S {
    return this.#state;
  }

  /** Calls `listener` after every change until the returned function is called. */
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  protected update(change: Partial<S>): void {
    this.#state = { ...this.#state, ...change };
    for (const listener of [...this.#listeners]) listener();
  }
}

/** A store that listens to the core while a view shows it. */
export interface Running {
  /** Starts listening and asking; the returned function stops it, after which answers are ignored. */
  start(): () => void;
}

/**
 * The store `create` makes, once per mounted view: started after the first render (if it
 * listens to the core), stopped when the view goes, and every change renders the view again.
 */
export function useStore<T extends Store<object> & Partial<Running>>(create: () => T): T {
  const [store] = useState(create);
  const [, rendered] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    const unsubscribe = store.subscribe(() => rendered(1));
    const stop = store.start?.();
    return () => {
      unsubscribe();
      stop?.();
    };
  }, [store]);
  return store;
}

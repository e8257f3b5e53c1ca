/** The receiver window's own setup: its brand, full screen, the picture beneath the page, the grant badge. */
import { useEffect, useState, type MutableRef } from 'preact/hooks';
import { currentWindow, errorText } from '../../bridge';
import { bridgeCore, type Core } from '../../store';
import { PRODUCT_NAME, type AppConfig } from '../../types';
import { letterbox } from './geometry';

const DEFAULT_BRAND_COLOUR = '#22D3EE';

const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export interface Brand {
  name: string;
  colour: string;
}

/** The brand configured, the product's own in place of an empty field; null without an OEM section. */
export function brandOf(config: AppConfig | null | undefined): Brand | null {
  if (!config?.oem) return null;
  return {
    name: nonEmptyText(config.oem.brand_name) ?? PRODUCT_NAME,
    colour: nonEmptyText(config.oem.brand_color) ?? DEFAULT_BRAND_COLOUR,
  };
}

/** The brand's name; its colour becomes the page's accent while the view shows. */
export function useBrand(core: Core = bridgeCore): string {
  const [name, setName] = useState(PRODUCT_NAME);
  useEffect(() => {
    let alive = true;
    core.invoke('get_settings').then(
      (config) => {
        const brand = brandOf(config);
        if (!alive || !brand) return;
        setName(brand.name);
        document.documentElement.style.setProperty('--accent', brand.colour);
      },
      (failure: unknown) => console.error('Failed to load OEM config:', errorText(failure)),
    );
    return () => {
      alive = false;
      document.documentElement.style.removeProperty('--accent');
    };
  }, []);
  return name;
}

/** The window goes full screen, and the page lets the picture the shell paints beneath it show. */
export function useReceiverWindow(): void {
  useEffect(() => {
    const pageBackground = document.body.style.background;
    document.body.style.background = 'transparent';
    currentWindow.setFullscreen().catch((failure: unknown) => console.error('Fullscreen failed:', errorText(failure)));
    return () => {
      document.body.style.background = pageBackground;
    };
  }, []);
}

/** Whether this sender has granted control to a receiver ("control-granted" until "control-denied"). */
export function useControlGranted(core: Core = bridgeCore): boolean {
  const [granted, setGranted] = useState(false);
  useEffect(() => {
    const unlisten = [
      core.listen('control-granted', () => setGranted(true)),
      core.listen('control-denied', () => setGranted(false)),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);
  return granted;
}

/**
 * Places the picture box so that the picture keeps its aspect ratio and fills as much of the
 * area as it can, on the pixels where the shell paints it.
 */
export function fitPicture(area: HTMLElement, box: HTMLElement, picture: HTMLCanvasElement): void {
  const place = letterbox(
    { width: area.clientWidth, height: area.clientHeight },
    { width: picture.width, height: picture.height },
  );
  box.style.left = `${place.x}px`;
  box.style.top = `${place.y}px`;
  box.style.width = `${place.width}px`;
  box.style.height = `${place.height}px`;
}

/**
 * Keeps the picture canvas at the frame's size (transparent, never drawn on, so that pointer
 * positions map to frame pixels) and fits it again when that changes. A new frame size
 * clears the drawing.
 */
export function placeFrame(
  frame: { width: number; height: number },
  area: HTMLElement,
  box: HTMLElement,
  picture: HTMLCanvasElement,
  drawing: HTMLCanvasElement | null,
): void {
  const { width, height } = frame;
  if (picture.width === width && picture.height === height) return;
  picture.width = width;
  picture.height = height;
  if (drawing) {
    drawing.width = width;
    drawing.height = height;
  }
  fitPicture(area, box, picture);
}

/** Fits the picture at once and whenever the area changes size. */
export function usePictureFit(
  areaRef: MutableRef<HTMLElement | null>,
  boxRef: MutableRef<HTMLDivElement | null>,
  pictureRef: MutableRef<HTMLCanvasElement | null>,
): void {
  useEffect(() => {
    const area = areaRef.current!;
    const fit = () => fitPicture(area, boxRef.current!, pictureRef.current!);
    fit();
    const resizes = new ResizeObserver(fit);
    resizes.observe(area);
    return () => resizes.disconnect();
  }, []);
}

/** Texts of the receiver view, one table per locale. */
import type { Locale } from './index';

export interface ReceiverTexts {
  connected: string;
  waiting: string;
  counter(frames: number, fps: number): string;
  controlGranted: string;
  annotate: string;
  exit: string;
  pen: string;
  eraser: string;
  penColour: string;
  clear: string;
  leaveAnnotation: string;
}

export const RECEIVER_TEXTS: Record<Locale, ReceiverTexts> = {
  'zh-CN': {
    connected: '已连接',
    waiting: '等待投屏...',
    counter: (frames, fps) => `${frames} 帧 · ${fps} FPS`,
    controlGranted: '反控已授权',
    annotate: '✏️ 标注',
    exit: '退出',
    pen: '画笔',
    eraser: '橡皮擦',
    penColour: '画笔颜色',
    clear: '清除标注',
    leaveAnnotation: '结束标注',
  },
  en: {
    connected: 'Connected',
    waiting: 'Waiting for a cast...',
    counter: (frames, fps) => `${frames} frames · ${fps} FPS`,
    controlGranted: 'Remote control granted',
    annotate: '✏️ Annotate',
    exit: 'Exit',
    pen: 'Pen',
    eraser: 'Eraser',
    penColour: 'Pen colour',
    clear: 'Clear drawing',
    leaveAnnotation: 'Stop annotating',
  },
};

// Every view read by the standard accessibility checker, and walked with the keyboard alone:
// where the focus is after each key, that it can be seen, and that the texts can be read.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { MAKER_SITE } from '../../src/site';
import { axeViolations } from './axe';
import { config, emit, openWindow, requests, shellReplies, twoFrames, usePageHarness, type Reply } from './harness';

usePageHarness();

const now = () => Date.now() / 1000;
const DEVICES = [
  { id: 'a1b2c3d4-0000-4000-8000-00000000000a', name: '会议室 A', ip: '192.168.1.20', port: 20000 },
  { id: 'b1b2c3d4-0000-4000-8000-00000000000b', name: '会议室 B', ip: '192.168.1.21', port: 20001 },
];
const listed = () => DEVICES.map((device) => ({ ...device, last_seen: now() }));

const CASTING_STATUS = {
  active: true,
  target_device: DEVICES[0]!.id,
  mode: 'unicast',
  frame_count: 120,
  receivers: [DEVICES[0]!.ip],
  frames_unchanged: 30,
  frames_too_large: 0,
  capture_problem: null,
  capture_error: null,
};

/** The main window; its search never ends, so the refresh button keeps one name ("搜索中..."). */
async function openMain(replies: Record<string, Reply | Reply[]> = {}, locale = 'zh-CN') {
  const { page } = await openWindow({
    label: 'main',
    replies: {
      ...shellReplies,
      get_config: { ok: config('主窗品牌', locale) },
      discover_devices: { pending: true },
      ...replies,
    },
  });
  await page.locator('.sender-view').waitFor();
  await twoFrames(page);
  return page;
}

async function showDevices(page: Page) {
  await page.evaluate((list) => window.__setReply('get_discovered_devices', { ok: list }), listed());
  await emit(page, 'devices-updated');
  await page.locator('.device-item').first().waitFor();
}

async function openReceiver(locale = 'zh-CN') {
  const settings = config('接收品牌', locale);
  const { page } = await openWindow({
    label: 'receiver',
    replies: { ...shellReplies, get_config: { ok: settings }, get_settings: { ok: settings } },
  });
  await page.locator('footer.receiver-status').waitFor();
  return page;
}

const frames = async (page: Page, count: number) => {
  await page.evaluate((n) => {
    for (let i = 0; i < n; i++) window.__emit('receiver-frame', { width: 1280, height: 720, bytes: 1000, replaced: 0 });
  }, count);
  await twoFrames(page);
};

/**
 * What has the keyboard focus, as a short text of its role and name, e.g. "button 设置", with
 * "[pressed]" for a pressed toggle. The name is its aria-label, else its label, else its text
 * without the parts hidden from assistive technology.
 */
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return 'nothing';
    const text = (node: Node): string => {
      if (node instanceof Text) return node.data;
      if (!(node instanceof Element) || node.getAttribute('aria-hidden') === 'true') return '';
      return [...node.childNodes].map((child) => (child instanceof Element ? ` ${text(child)} ` : text(child))).join('');
    };
    const tag = element.tagName.toLowerCase();
    const role =
      element.getAttribute('role') ?? (tag === 'input' ? `input ${(element as HTMLInputElement).type}` : tag === 'a' ? 'link' : tag);
    const name =
      element.getAttribute('aria-label') ?? ((element as HTMLInputElement).labels?.[0]?.textContent || text(element));
    const pressed = element.getAttribute('aria-pressed') === 'true' ? ' [pressed]' : '';
    return `${role} ${name.replace(/\s+/g, ' ').trim()}${pressed}`;
  });

/** Presses each key in turn and records where the focus is after it. */
async function walk(page: Page, keys: string[]): Promise<string[]> {
  const places: string[] = [];
  for (const key of keys) {
    await page.keyboard.press(key);
    await twoFrames(page);
    places.push(`${key} → ${await focused(page)}`);
  }
  return places;
}

const expectClean = async (page: Page, state: string) => expect(await axeViolations(page), state).toEqual([]);

describe('the accessibility checker finds nothing', () => {
  it('in the sender view: empty, found, selected with the manual row, casting, and in English', async () => {
    const page = await openMain();
    await expectClean(page, 'empty');
    await showDevices(page);
    await expectClean(page, 'found');
    await page.locator('.device-item').first().click();
    await page.locator('.manual-toggle').click();
    await expectClean(page, 'selected');
    await page.evaluate((status) => window.__setReply('get_cast_status', { ok: status }), CASTING_STATUS);
    await emit(page, 'cast-started');
    await page.locator('.cast-counters').waitFor();
    await expectClean(page, 'casting');
    await page.close();

    const english = await openMain({}, 'en');
    await english.getByText('Discover devices').waitFor();
    await english.locator('.manual-toggle').click();
    await expectClean(english, 'empty, in English');
  });

  it('in the about box and the request dialog', async () => {
    const page = await openMain({ get_control_session: { ok: null } });
    await emit(page, 'tray-action', 'about');
    await page.getByRole('dialog').waitFor();
    await expectClean(page, 'about box');
    await page.keyboard.press('Escape');
    await emit(page, 'control-request', 'c0ffee00-1234');
    await page.getByRole('dialog', { name: '反控请求' }).waitFor();
    await expectClean(page, 'request dialog');
  });

  it('on every settings tab, in both languages', async () => {
    for (const locale of ['zh-CN', 'en']) {
      const settings = config('品牌', locale);
      settings.vrn.manual_ips = ['10.0.0.5', ''];
      const page = await openMain({ get_settings: { ok: settings }, get_config: { ok: settings } });
      await page.locator('.icon-button').click();
      const tabs = page.getByRole('tab');
      await tabs.first().waitFor();
      for (let i = 0; i < (await tabs.count()); i++) {
        await tabs.nth(i).click();
        await twoFrames(page);
        await expectClean(page, `tab ${await tabs.nth(i).textContent()} (${locale})`);
      }
      await page.close();
    }
  });

  it('in the receiver window: waiting, with frames and a grant, annotating, and in English', async () => {
    for (const locale of ['zh-CN', 'en']) {
      const page = await openReceiver(locale);
      await expectClean(page, `waiting (${locale})`);
      await frames(page, 12);
      await emit(page, 'control-granted', 'c0ffee00');
      await page.locator('.receiver-badge').waitFor();
      await expectClean(page, `frames (${locale})`);
      await page.locator('.receiver-annotate').click();
      await page.locator('.receiver-toolbar').waitFor();
      await expectClean(page, `annotating (${locale})`);
      await page.close();
    }
  });
});

describe('the keyboard alone', () => {
  it('asks for control from the receiver bar: the focus stays on a button of the bar at every step', async () => {
    const page = await openReceiver();
    await page.evaluate(() => {
      window.__setReply('request_remote_control', { ok: null });
      window.__setReply('end_remote_control', { ok: null });
      setInterval(() => window.__emit('receiver-frame', { width: 1280, height: 720, bytes: 1000, replaced: 0 }), 200);
    });
    await page.getByRole('button', { name: '请求控制' }).focus();
    const remote = (state: string, code: string | null = null) =>
      emit(page, 'remote-control', { state, code, reason: state === 'idle' ? 'refused' : null, address: '10.20.0.5' });
    const steps: string[] = [];
    await page.keyboard.press('Enter');
    for (const state of ['connecting', 'waiting', 'granted']) {
      await remote(state, state === 'connecting' ? null : '123456');
      await twoFrames(page);
      steps.push(`${state} → ${await focused(page)}`);
    }
    expect(steps).toEqual(['connecting → button ✏️ 标注', 'waiting → button ✏️ 标注', 'granted → button ✏️ 标注']);
  });

  it('walks the sender view: select, open the manual row, cast, stop; the focus follows the cast button', async () => {
    const page = await openMain({ start_cast: { ok: null }, stop_cast: { ok: null } });
    await showDevices(page);
    expect(await walk(page, ['Tab', 'Tab', 'Tab', 'Space', 'Tab', 'Tab', 'Enter', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab'])).toEqual([
      'Tab → button 设置',
      'Tab → button 搜索中...',
      'Tab → button 会议室 A 192.168.1.20:20000 ● 在线',
      'Space → button 会议室 A 192.168.1.20:20000 ● 在线 [pressed]',
      'Tab → button 会议室 B 192.168.1.21:20001 ● 在线',
      'Tab → button ▼ 手动输入 IP（跨网段/VRN）',
      'Enter → button ▲ 手动输入 IP（跨网段/VRN）',
      'Tab → input text 接收端 IP 地址',
      'Tab → input number 接收端端口',
      // The manual "投屏" is disabled while the address is blank: Tab passes it.
      'Tab → button 投屏到 "会议室 A"',
      'Tab → button ▶ 本机作为接收端',
      'Shift+Tab → button 投屏到 "会议室 A"',
    ]);
    await page.keyboard.press('Enter');
    expect(await requests(page, 'start_cast')).toHaveLength(1);

    // The cast starts: the device items are disabled, the focus is on the stop button.
    await emit(page, 'cast-started');
    await page.getByText('■ 停止投屏').waitFor();
    expect(await focused(page)).toBe('button ■ 停止投屏');
    await page.keyboard.press('Space');
    expect(await requests(page, 'stop_cast')).toHaveLength(1);
    await emit(page, 'cast-stopped');
    await page.getByText('投屏到 "会议室 A"').waitFor();
    expect(await focused(page)).toBe('button 投屏到 "会议室 A"');
  });

  it('casting to a typed address with Enter puts the focus on the stop button, and the manual button after it', async () => {
    const page = await openMain({ start_cast_manual: { ok: null }, stop_cast: { ok: null } });
    await page.locator('.manual-toggle').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('10.8.0.2');
    await page.keyboard.press('Enter');
    await emit(page, 'cast-started');
    await page.getByText('■ 停止投屏').waitFor();
    expect(await focused(page)).toBe('button ■ 停止投屏');
    await page.keyboard.press('Enter');
    await emit(page, 'cast-stopped');
    await page.getByText('请先选择接收端').waitFor();
    // Nothing is selected, so the cast button is disabled: the focus goes to the manual "投屏".
    expect(await focused(page)).toBe('button 投屏');
  });

  it('walks the settings: the first tab has the focus, arrows go round the tabs, Escape goes back to the gear', async () => {
    const page = await openMain();
    await page.keyboard.press('Tab');
    expect(await walk(page, ['Enter', 'ArrowRight', 'ArrowRight', 'End', 'ArrowRight', 'ArrowLeft', 'Home', 'Tab', 'Shift+Tab', 'Shift+Tab'])).toEqual([
      'Enter → tab 通用',
      'ArrowRight → tab 投屏',
      'ArrowRight → tab VRN',
      'End → tab 关于',
      'ArrowRight → tab 通用',
      'ArrowLeft → tab 关于',
      'Home → tab 通用',
      'Tab → select 语言',
      'Shift+Tab → tab 通用',
      'Shift+Tab → button ← 返回',
    ]);
    expect(await page.getByRole('tab', { selected: true }).textContent()).toBe('通用');

    // Only the selected tab is in the Tab order.
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('select 画质');

    await page.keyboard.press('Escape');
    await page.locator('.sender-view').waitFor();
    expect(await focused(page)).toBe('button 设置');
    expect(await requests(page, 'save_settings')).toEqual([]);

    // "← 返回" by the keyboard lands on the gear as well.
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: '通用' }).waitFor();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.locator('.sender-view').waitFor();
    expect(await focused(page)).toBe('button 设置');
  });

  it('removes VRN rows: the focus goes to the next row, the previous one, then "+ 添加 IP", and a new row takes it', async () => {
    const settings = config('品牌');
    settings.vrn.manual_ips = ['10.0.0.5', '172.16.1.9', '10.8.0.2'];
    const page = await openMain({ get_settings: { ok: settings } });
    await page.locator('.icon-button').click();
    await page.getByRole('tab', { name: 'VRN' }).click();
    await page.getByRole('button', { name: '删除 IP 地址 1', exact: true }).focus();
    const field = () => page.evaluate(() => (document.activeElement as HTMLInputElement).value);

    await page.keyboard.press('Enter');
    expect([await focused(page), await field()]).toEqual(['input text IP 地址 1', '172.16.1.9']);
    await page.getByRole('button', { name: '删除 IP 地址 2', exact: true }).focus();
    await page.keyboard.press('Space');
    expect([await focused(page), await field()]).toEqual(['input text IP 地址 1', '172.16.1.9']);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('button 删除 IP 地址 1');
    await page.keyboard.press('Enter');
    expect(await focused(page)).toBe('button + 添加 IP');
    await page.keyboard.press('Enter');
    expect(await focused(page)).toBe('input text IP 地址 1');
    await page.keyboard.type('10.9.0.1');
    expect(await field()).toBe('10.9.0.1');
  });

  it('holds the about box: focus on "确定", Tab stays inside, Escape closes it and gives the focus back', async () => {
    const page = await openMain();
    await page.locator('.manual-toggle').focus();
    await emit(page, 'tray-action', 'about');
    await page.getByRole('dialog', { name: '光影匣 Mirabeam' }).waitFor();
    expect(await focused(page)).toBe('button 确定');
    expect(await walk(page, ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab'])).toEqual([
      `Tab → link ${MAKER_SITE}`,
      'Tab → button 确定',
      `Shift+Tab → link ${MAKER_SITE}`,
      'Shift+Tab → button 确定',
    ]);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button ▼ 手动输入 IP（跨网段/VRN）');

    // Enter on "确定" closes it the same way.
    await emit(page, 'tray-action', 'about');
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button ▼ 手动输入 IP（跨网段/VRN）');
  });

  it('holds the request dialog: focus on "拒绝", "允许" joins the round once armed, Escape refuses', async () => {
    const page = await openMain({ reject_control: { ok: null }, accept_control: { ok: null } });
    await showDevices(page);
    await page.locator('.device-item').first().focus();
    await emit(page, 'control-request', 'c0ffee00-1234');
    const dialog = page.getByRole('dialog', { name: '反控请求' });
    await dialog.waitFor();
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await focused(page)).toBe('button 拒绝');
    // "允许" is disabled for its first second: the round holds only "拒绝".
    expect(await walk(page, ['Tab', 'Shift+Tab'])).toEqual(['Tab → button 拒绝', 'Shift+Tab → button 拒绝']);
    await page.getByRole('button', { name: '允许' }).and(page.locator(':enabled')).waitFor();
    expect(await walk(page, ['Tab', 'Tab', 'Shift+Tab'])).toEqual([
      'Tab → button 允许',
      'Tab → button 拒绝',
      'Shift+Tab → button 允许',
    ]);
    // Focus sent to the page behind comes back to the dialog.
    await page.evaluate(() => document.querySelector<HTMLElement>('.refresh-button')!.focus());
    expect(await focused(page)).toBe('button 拒绝');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await requests(page, 'reject_control')).toEqual([
      { kind: 'command', name: 'reject_control', args: { sessionId: 'c0ffee00-1234' } },
    ]);
    expect(await requests(page, 'accept_control')).toEqual([]);
    expect(await focused(page)).toBe('button 会议室 A 192.168.1.20:20000 ● 在线');
  });

  it('a request that comes while the about box is open lies over it and holds the focus until it is answered', async () => {
    const page = await openMain({ reject_control: { ok: null } });
    await page.locator('.manual-toggle').focus();
    await emit(page, 'tray-action', 'about');
    await page.getByRole('dialog', { name: '光影匣 Mirabeam' }).waitFor();
    await emit(page, 'control-request', 'c0ffee00-1234');
    await page.getByRole('dialog', { name: '反控请求' }).waitFor();
    expect(await walk(page, ['Tab', 'Shift+Tab'])).toEqual(['Tab → button 拒绝', 'Shift+Tab → button 拒绝']);
    // The request is drawn over the about box: a click in its middle lands on it.
    const box = (await page.getByRole('dialog', { name: '反控请求' }).boundingBox())!;
    expect(
      await page.evaluate(([x, y]) => !!document.elementFromPoint(x!, y!)?.closest('.request-dialog'), [
        box.x + box.width / 2,
        box.y + box.height / 2,
      ]),
    ).toBe(true);

    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: '反控请求' }).waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button 确定');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('button ▼ 手动输入 IP（跨网段/VRN）');
  });

  it('enters and leaves annotation mode in the receiver window; Escape leaves it as "✕" does', async () => {
    const page = await openReceiver();
    await frames(page, 2);
    await page.locator('.receiver-annotate').focus();
    expect(await walk(page, ['Enter', 'Tab', 'Space', 'Tab', 'Tab', 'Tab', 'Escape'])).toEqual([
      'Enter → button 画笔 [pressed]',
      'Tab → button 橡皮擦',
      'Space → button 橡皮擦 [pressed]',
      'Tab → input color 画笔颜色',
      'Tab → button 清除标注',
      'Tab → button 结束标注',
      'Escape → button ✏️ 标注',
    ]);
    expect(await page.locator('.receiver-toolbar').count()).toBe(0);
    expect(await walk(page, ['Space', 'Tab', 'Tab', 'Tab', 'Tab', 'Enter'])).toEqual([
      'Space → button 画笔',
      'Tab → button 橡皮擦 [pressed]',
      'Tab → input color 画笔颜色',
      'Tab → button 清除标注',
      'Tab → button 结束标注',
      'Enter → button ✏️ 标注',
    ]);
    expect(await requests(page, 'send_input_event')).toEqual([]);
  });
});

/**
 * Contrast ratios, read from the page as drawn: an element's own colour, and what lies behind
 * it (its ancestors' backgrounds composited over `base`, the white of a shared screen in the
 * receiver window). `ring` measures the focus outline against what is around the element;
 * otherwise the text against the element's own backing.
 */
function contrastIn(page: Page, selector: string, ring: boolean, base = '#ffffff') {
  return page.evaluate(
    ([s, asRing, b]) => {
      const parse = (text: string): number[] => {
        if (text.startsWith('#')) return [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16)).concat(1);
        const parts = text.match(/[\d.]+/g)!.map(Number);
        return parts.length === 3 ? [...parts, 1] : parts;
      };
      const over = (top: number[], bottom: number[]) => top.slice(0, 3).map((c, i) => c * top[3]! + bottom[i]! * (1 - top[3]!));
      const luminance = (rgb: number[]) => {
        const [r, g, bl] = rgb.map((c) => {
          const v = c / 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r! + 0.7152 * g! + 0.0722 * bl!;
      };
      const ratio = (x: number[], y: number[]) => {
        const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
        return (hi! + 0.05) / (lo! + 0.05);
      };
      const element = document.querySelector<HTMLElement>(s);
      if (!element) throw new Error(`nothing matches ${s}`);
      const chain: HTMLElement[] = [];
      for (let at: HTMLElement | null = asRing ? element.parentElement : element; at; at = at.parentElement) chain.unshift(at);
      let behind = parse(b).slice(0, 3);
      for (const at of [...chain, element]) {
        if (getComputedStyle(at).opacity !== '1') throw new Error(`${s}: ${at.className} is see-through`);
      }
      for (const at of chain) behind = over(parse(getComputedStyle(at).backgroundColor), behind);
      const style = getComputedStyle(element);
      const colour = over(parse(asRing ? style.outlineColor : style.color), behind);
      return {
        ratio: Math.round(ratio(colour, behind) * 100) / 100,
        outline: `${style.outlineStyle} ${style.outlineWidth}`,
      };
    },
    [selector, ring, base] as const,
  );
}

/** Focuses a control as the keyboard does (so that it matches :focus-visible) and measures its ring. */
async function ringOf(page: Page, selector: string) {
  const unfocused = await contrastIn(page, selector, true);
  await page.keyboard.press('Shift');
  await page.locator(selector).first().focus();
  await twoFrames(page);
  const focusedRing = await contrastIn(page, selector, true);
  return { selector, unfocused: unfocused.outline.split(' ')[0], ...focusedRing };
}

const ringWidth = (outline: string) => Number.parseFloat(outline.split(' ')[1]!);

describe('what the eye sees', () => {
  it('a focused control has a ring of 2 px or more at 3:1 or more, and an unfocused one none', async () => {
    const page = await openMain({ start_cast_manual: { ok: null } });
    await showDevices(page);
    await page.locator('.device-item').first().click();
    await page.locator('.manual-toggle').click();
    const rings = [];
    for (const selector of ['.icon-button', '.refresh-button', '.device-item', '.manual-toggle', '.manual-address', '.manual-port', '.cast-button', '.receiver-button'])
      rings.push(await ringOf(page, selector));

    await page.locator('.icon-button').click();
    await page.getByRole('tab', { name: '通用' }).waitFor();
    rings.push(await ringOf(page, '#settings-tab-general'), await ringOf(page, '.back-button'));
    for (const [tab, selectors] of [
      ['通用', ['#settings-locale', '#settings-auto-start', '#settings-hotkey-start', '.save-row .btn-primary']],
      ['投屏', ['#settings-fps', '#settings-jitter']],
      ['VRN', ['.vrn-add']],
      ['OEM', ['#settings-brand-color']],
      ['关于', ['.update-card .btn-secondary', '.about-link']],
    ] as const) {
      await page.getByRole('tab', { name: tab }).click();
      for (const selector of selectors) rings.push(await ringOf(page, selector));
    }

    for (const ring of rings) {
      expect(ring.unfocused, `${ring.selector} unfocused`).toBe('none');
      expect(ring.outline.split(' ')[0], ring.selector).toBe('solid');
      expect(ringWidth(ring.outline), ring.selector).toBeGreaterThanOrEqual(2);
      expect(ring.ratio, ring.selector).toBeGreaterThanOrEqual(3);
    }
  });

  it('the frame-rate slider looks different when it has the focus', async () => {
    const page = await openMain();
    await page.locator('.icon-button').click();
    await page.getByRole('tab', { name: '投屏' }).click();
    const field = page.locator('.settings-field', { has: page.locator('#settings-fps') });
    await page.mouse.move(0, 0);
    const before = await field.screenshot();
    await page.keyboard.press('Shift');
    await page.locator('#settings-fps').focus();
    await twoFrames(page);
    expect((await field.screenshot()).equals(before)).toBe(false);
  });

  it('the receiver window: its rings over the picture, and its status bar readable over a white one', async () => {
    const page = await openReceiver();
    await frames(page, 12);
    await emit(page, 'control-granted', 'c0ffee00');
    await page.locator('.receiver-badge').waitFor();
    const rings = [await ringOf(page, '.receiver-annotate'), await ringOf(page, '.receiver-exit')];
    await page.locator('.receiver-annotate').click();
    rings.push(await ringOf(page, '.receiver-tool'), await ringOf(page, '.receiver-colour'));
    for (const ring of rings) {
      expect(ringWidth(ring.outline), ring.selector).toBeGreaterThanOrEqual(2);
      expect(ring.ratio, ring.selector).toBeGreaterThanOrEqual(3);
    }
    await page.keyboard.press('Escape');
    await page.locator('footer.receiver-status').waitFor();

    // The shell paints the picture beneath the page; here a white one. The blur of an even
    // white is that white, so axe can take the bar's colour as drawn.
    await page.evaluate(() => {
      document.documentElement.style.background = '#ffffff';
      const flat = document.createElement('style');
      flat.textContent = '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
      document.head.append(flat);
    });
    await expectClean(page, 'status bar over white');
    for (const text of ['.receiver-counter', '.receiver-badge', '.receiver-state', '.receiver-brand', '.receiver-exit'])
      expect((await contrastIn(page, text, false)).ratio, text).toBeGreaterThanOrEqual(4.5);
  });

  it('the instruction on the disabled cast button, and the mark of the receivers cast to, read at 4.5:1 or more', async () => {
    const page = await openMain();
    await page.getByText('请先选择接收端', { exact: true }).waitFor();
    expect(await page.locator('.cast-button').isDisabled()).toBe(true);
    expect((await contrastIn(page, '.cast-button', false)).ratio).toBeGreaterThanOrEqual(4.5);

    await showDevices(page);
    await page.locator('.device-item').first().click();
    await emit(page, 'cast-started');
    await page.getByText('投屏中', { exact: true }).waitFor();
    expect(await page.locator('.device-item').first().isDisabled()).toBe(true);
    expect((await contrastIn(page, '.device-status.casting', false)).ratio).toBeGreaterThanOrEqual(4.5);
    // The rest of the locked items is dimmed to half.
    const opacity = (selector: string) => page.locator(selector).first().evaluate((e) => getComputedStyle(e).opacity);
    expect([await opacity('.device-item .device-text'), await opacity('.device-item .device-check')]).toEqual(['0.5', '0.5']);
  });
});

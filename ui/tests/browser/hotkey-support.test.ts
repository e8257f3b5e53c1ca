// The settings' "通用" tab in Chromium where the desktop cannot give global hotkeys: a line
// under the two hotkey fields says so, and names the other ways to the same actions.
import { describe, expect, it } from 'vitest';
import { config, openWindow, requests, shellReplies, twoFrames, usePageHarness, type Reply } from './harness';

usePageHarness();

const ZH_LINE =
  '全局热键在此桌面上无法使用（Wayland 桌面未提供全局快捷键门户）。托盘菜单和窗口中的按钮可完成同样的操作。';
const EN_LINE =
  "The global hotkeys do not work on this desktop (Wayland without the global shortcuts portal). The tray menu and the window's buttons do the same.";
const REASON = 'the desktop portal has no global shortcuts (org.freedesktop.portal.GlobalShortcuts: No such interface)';

describe('the line of the hotkey fields', () => {
  it.each<[string, string, Reply, string[]]>([
    ['unavailable hotkeys, in Chinese', 'zh-CN', { ok: { available: false, reason: REASON } }, [ZH_LINE, `原因: ${REASON}`]],
    ['unavailable hotkeys, in English', 'en', { ok: { available: false, reason: REASON } }, [EN_LINE, `Reason: ${REASON}`]],
    ['working hotkeys', 'zh-CN', { ok: { available: true, reason: '' } }, []],
    ['a core that cannot tell', 'zh-CN', { error: 'Command get_hotkey_support not found' }, []],
  ])('with %s', async (_what, locale, support, lines) => {
    const stored = config('会议室大屏', locale);
    const { page } = await openWindow({
      label: 'main',
      replies: { ...shellReplies, get_config: { ok: stored }, get_settings: { ok: stored }, get_hotkey_support: { pending: true } },
    });
    await page.getByTitle(locale === 'en' ? 'Settings' : '设置').click();
    const stop = page.getByLabel(locale === 'en' ? 'Stop casting hotkey' : '停止投屏热键', { exact: true });
    await stop.waitFor();
    await expect.poll(async () => (await requests(page, 'get_hotkey_support')).length).toBe(1);
    const note = page.getByRole('note');
    expect(await note.count()).toBe(0);

    await page.evaluate((answer) => window.__answer('get_hotkey_support', answer), support);
    await twoFrames(page);
    expect(await note.locator('p').allTextContents()).toEqual(lines);
    if (lines.length > 0) {
      // Under the hotkey fields, where a user looks for them.
      const [noteBox, stopBox] = [await note.boundingBox(), await stop.boundingBox()];
      expect(noteBox!.y).toBeGreaterThan(stopBox!.y);
    }
  });
});

// The Debian package and the portable build as a user meets them, both made by
// scripts/package from this build. The package is installed by dpkg into a private root
// (its own database), laid over /usr in this test's mount namespace
// (tests/package/in_mount_namespace.sh), started from its desktop entry and removed again;
// the portable folder is unpacked and started with a fresh home.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { App, appEnvironment, makeHome } from './harness/app.mjs';
import { check, run, start } from './harness/processes.mjs';
import { MAIN_TITLE, appSuite } from './harness/suite.mjs';
import { fatal, waitFor } from './harness/wait.mjs';

const SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = dirname(dirname(process.env.MIRABEAM_EXE ?? join(SOURCE, 'build/bin/mirabeam')));
const ICON = 'com.velmora.mirabeam';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

/** Makes both packages into `out`; resolves with their paths. */
async function makePackages(out) {
  const said = await check(join(SOURCE, 'scripts/package'), ['--built', out], {
    env: { ...process.env, MIRABEAM_BUILD_DIR: BUILD },
  });
  const named = (pattern) => said.split('\n').map((line) => pattern.exec(line)?.[1]).find(Boolean);
  const deb = named(/^package: (.*\/mirabeam_[^/]*_amd64\.deb)$/);
  const tarball = named(/^package: (.*\/mirabeam-[^/]*-linux-x86_64-portable\.tar\.gz)$/);
  assert.ok(deb && tarball, `scripts/package named both packages: ${said}`);
  return { deb, tarball };
}

/** The keys of a desktop entry's [Desktop Entry] group. */
function desktopEntry(text) {
  const keys = {};
  let group = null;
  for (const line of text.split('\n')) {
    const heading = /^\[(.*)\]$/.exec(line);
    if (heading) group = heading[1];
    else if (group === 'Desktop Entry' && /^[^#=]+=/.test(line)) {
      const at = line.indexOf('=');
      keys[line.slice(0, at).trim()] = line.slice(at + 1);
    }
  }
  return keys;
}

/** An Exec value split into the program and its arguments (quoting of the desktop entry format). */
function execWords(value) {
  const text = value.replace(/\\([\\ntr])/g, (_, c) => ({ '\\': '\\', n: '\n', t: '\t', r: '\r' })[c]);
  const words = [];
  let word = null;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '"') {
      word ??= '';
      for (i += 1; i < text.length && text[i] !== '"'; i += 1) word += text[i] === '\\' ? text[++i] : text[i];
    } else if (c === ' ') {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  return words.filter((w) => !/^%[fFuUick]$/.test(w)).map((w) => w.replace(/%%/g, '%'));
}

/** Width and height of a PNG file, from its IHDR chunk. */
async function pngSize(file) {
  const data = await readFile(file);
  assert.equal(data.subarray(1, 4).toString('latin1'), 'PNG', `${file} is a PNG`);
  return [data.readUInt32BE(16), data.readUInt32BE(20)];
}

/** Every file and symbolic link below `root`, as paths relative to it. */
async function filesBelow(root) {
  const found = [];
  for (const entry of await readdir(root, { withFileTypes: true, recursive: true })) {
    if (!entry.isDirectory()) found.push(relative(root, join(entry.parentPath ?? entry.path, entry.name)));
  }
  return found.sort();
}

const exists = (path) => stat(path).then(() => true, () => false);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts `words` as a user would, with a fresh home (and the remote-debugging port for the
 * test's own client), and waits for its main window to be shown. Resolves with the App.
 */
async function startShown(display, home, words) {
  const port = await freePort();
  const env = appEnvironment({ display, home, debugAddress: `127.0.0.1:${port}` });
  const app = new App(start(words[0], words.slice(1), { env, cwd: home.root, name: 'mirabeam' }), port, display, home);
  await waitFor(`the window "${MAIN_TITLE}"`, async () => {
    if (!app.running()) throw fatal(`the program ended (${await app.ending()}): ${app.stderr}`);
    const found = await display.windowNamed(MAIN_TITLE);
    return found && (await display.viewable(found.id));
  });
  return app;
}

describe('the packages of the desktop application', () => {
  let display;
  let work;
  let packages;
  const root = () => join(work, 'root');
  const dpkg = (...args) =>
    check('dpkg', [`--root=${root()}`, `--log=${join(work, 'dpkg.log')}`, ...args], {
      // dpkg wants ldconfig and start-stop-daemon, which an ordinary user's PATH leaves out.
      env: { ...process.env, HOME: work, PATH: `/usr/sbin:/sbin:${process.env.PATH ?? '/usr/bin:/bin'}` },
    });

  const suite = appSuite({ launch: false });
  before(async () => {
    display = suite.display;
    work = await mkdtemp(join(tmpdir(), 'mirabeam-package-test-'));
    packages = await makePackages(join(work, 'out'));
  });
  after(() => (work ? rm(work, { recursive: true, force: true }) : undefined));

  describe('the Debian package', () => {
    let listed;
    let entry;

    it('is named by the version, and apt resolves its dependencies on this system', async () => {
      const version = /project\(mirabeam VERSION ([0-9.]+)/.exec(await readFile(join(SOURCE, 'CMakeLists.txt'), 'utf8'))[1];
      assert.equal(packages.deb.split('/').pop(), `mirabeam_${version}_amd64.deb`);
      const depends = (await check('dpkg-deb', ['-f', packages.deb, 'Depends'])).split(',').map((d) => d.trim().split(' ')[0]);
      for (const needed of ['libqt6webenginewidgets6', 'libqt6webenginecore6-bin', 'libsodium23', 'libisal2', 'libturbojpeg0', 'qt6-qpa-plugins', 'fonts-wqy-microhei', 'fonts-noto-color-emoji'])
        assert.ok(depends.includes(needed), `Depends names ${needed}: ${depends.join(', ')}`);
      const simulated = await run('apt-get', ['install', '--simulate', packages.deb], { env: { ...process.env, HOME: work } });
      assert.equal(simulated.code, 0, simulated.stdout + simulated.stderr);
      assert.match(simulated.stdout, /^Inst mirabeam \(/m);
      assert.doesNotMatch(simulated.stdout, /^Remv /m, 'installing it removes nothing');
    });

    it('installs the programs, the desktop entry, the icons of every size and the copyright file', async () => {
      await mkdir(join(root(), 'var/lib/dpkg/info'), { recursive: true });
      await mkdir(join(root(), 'var/lib/dpkg/updates'), { recursive: true });
      await writeFile(join(root(), 'var/lib/dpkg/status'), '');
      // The private database knows none of the system's packages; apt checked them above.
      await dpkg('--force-depends', '--install', packages.deb);
      listed = (await dpkg('--listfiles', 'mirabeam')).split('\n').filter(Boolean);
      const installed = (path) => join(root(), path);
      for (const program of ['/usr/bin/mirabeam', '/usr/bin/mirabeam-headless']) {
        assert.ok(listed.includes(program), `${program} is installed`);
        assert.ok(((await stat(installed(program))).mode & 0o111) !== 0, `${program} is executable`);
      }
      const entryPath = `/usr/share/applications/${ICON}.desktop`;
      assert.ok(listed.includes(entryPath));
      await check('desktop-file-validate', [installed(entryPath)]);
      entry = desktopEntry(await readFile(installed(entryPath), 'utf8'));
      assert.equal(entry.Name, '光影匣 Mirabeam');
      assert.equal(entry['Name[en]'], 'Mirabeam');
      for (const key of ['GenericName', 'GenericName[zh_CN]', 'Comment', 'Comment[zh_CN]']) assert.ok(entry[key], `${key} is given`);
      assert.equal(entry.Icon, ICON);
      assert.equal(entry.Categories, 'Network;RemoteAccess;');
      assert.deepEqual(execWords(entry.Exec), ['/usr/bin/mirabeam']);
      for (const size of ICON_SIZES) {
        const png = `/usr/share/icons/hicolor/${size}x${size}/apps/${ICON}.png`;
        assert.ok(listed.includes(png), `${png} is installed`);
        assert.deepEqual(await pngSize(installed(png)), [size, size], png);
      }
      const svg = `/usr/share/icons/hicolor/scalable/apps/${ICON}.svg`;
      assert.match(await readFile(installed(svg), 'utf8'), /<svg[\s>]/);
      const copyright = await readFile(installed('/usr/share/doc/mirabeam/copyright'), 'utf8');
      assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
      for (const licence of ['LGPL-3', 'ISC', 'BSD-3-clause', 'Expat', 'LGPL-2.1+', 'IJG'])
        assert.match(copyright, new RegExp(`^License: ${licence.replace(/[.+]/g, '\\$&')}$`, 'm'), licence);
    });

    it('starts from its desktop entry, shows its window, and its autostart entry names the same program', async () => {
      // Over /usr in this mount namespace only; /usr/bin/mirabeam is then the installed one.
      await check('mount', ['-t', 'overlay', 'mirabeam-package', '-o', `lowerdir=${root()}/usr:/usr`, '/usr']);
      const home = await makeHome();
      let app;
      try {
        const words = execWords(entry.Exec);
        app = await startShown(display, home, words);
        const program = await readFile(`/proc/${app.process.child.pid}/cmdline`, 'utf8');
        assert.equal(program.split('\0')[0], '/usr/bin/mirabeam');
        // The program writes its autostart entry when asked to start with the session.
        const { main } = await app.connect();
        const { ok: config } = await main.invoke('get_config');
        config.general.auto_start = true;
        assert.deepEqual(await main.invoke('save_settings', { config }), { ok: null });
        const autostart = join(home.config, 'autostart', `${ICON}.desktop`);
        const written = desktopEntry(await waitFor('the autostart entry', () => readFile(autostart, 'utf8')));
        assert.deepEqual(execWords(written.Exec), execWords(entry.Exec));
      } finally {
        await app?.stop();
        await home.remove();
        await check('umount', ['--lazy', '/usr']);
      }
    });

    it('is removed and leaves none of its files behind', async () => {
      await dpkg('--purge', 'mirabeam');
      const left = [];
      for (const path of listed) if (path !== '/.' && (await exists(join(root(), path)))) left.push(path);
      assert.deepEqual(left, [], 'what dpkg had listed is gone');
      const outsideDatabase = (await filesBelow(root())).filter((path) => !path.startsWith('var/lib/dpkg/'));
      assert.deepEqual(outsideDatabase, []);
    });
  });

  describe('the portable build', () => {
    it('unpacks into a folder of its own, runs, and writes nothing but its log outside it', async () => {
      const place = join(work, 'unpacked');
      await mkdir(place);
      await check('tar', ['-xzf', packages.tarball, '-C', place]);
      const [folderName, ...more] = await readdir(place);
      assert.deepEqual(more, [], 'the tarball holds one folder');
      assert.equal(`${folderName}.tar.gz`, packages.tarball.split('/').pop());
      const folder = join(place, folderName);
      for (const name of ['mirabeam', 'mirabeam-headless', 'portable.mode', 'README.txt', 'copyright'])
        assert.ok(await exists(join(folder, name)), `${name} is in the folder`);

      const home = await makeHome();
      let app;
      try {
        app = await startShown(display, home, [join(folder, 'mirabeam')]);
        // Settings saved and pages stored go to the folder.
        const { main } = await app.connect();
        const { ok: config } = await main.invoke('get_config');
        assert.deepEqual(await main.invoke('save_settings', { config }), { ok: null });
        await main.page.evaluate(() => localStorage.setItem('mirabeam-package-test', 'kept'));
        await app.stop();
        app = null;

        assert.ok(await exists(join(folder, 'config.json')), 'the settings are in the folder');
        assert.ok((await filesBelow(join(folder, 'webview'))).some((path) => path.startsWith('storage/')), 'the web profile is in the folder');
        assert.deepEqual(await filesBelow(home.root), [relative(home.root, home.logFile)]);
        // Not even an empty folder: only the runtime folder the test made and the log's own.
        const log = relative(home.root, home.logFile).split('/');
        const allowed = new Set(['runtime', ...log.map((_, i) => log.slice(0, i + 1).join('/'))]);
        const entries = await readdir(home.root, { recursive: true });
        assert.deepEqual(entries.filter((path) => !allowed.has(path)), []);
      } finally {
        await app?.stop();
        await home.remove();
      }
    });
  });
});

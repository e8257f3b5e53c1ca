import preact from '@preact/preset-vite';
import { defineConfig, type Plugin } from 'vite';
import { MAKER_SITE } from './src/site';

/** Writes the maker's web-site origin into the content-security policy of index.html. */
function makerSite(): Plugin {
  return {
    name: 'mirabeam-maker-site',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replaceAll('%MAKER_SITE%', new URL(MAKER_SITE).origin),
    },
  };
}

export default defineConfig({
  // The shell serves dist/ from its own origin (mirabeam://app), so every path is relative.
  base: './',
  plugins: [makerSite(), preact()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Assets are files, never inlined into the page.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});

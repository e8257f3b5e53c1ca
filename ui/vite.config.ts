import preact from '@preact/preset-vite';
import { defineConfig, type Plugin } from 'vite';
import { MAKER_SITE } from './src/site';

/**
 * Writes the maker's web-site origin into the content-security policy of index.html. The
 * development server also needs its own web socket for reloading.
 */
function contentSecurityPolicy(): Plugin {
  let serving = false;
  return {
    name: 'mirabeam-content-security-policy',
    configResolved(config) {
      serving = config.command === 'serve';
    },
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const page = html.replaceAll('%MAKER_SITE%', new URL(MAKER_SITE).origin);
        return serving ? page.replace("connect-src 'self'", "connect-src 'self' ws:") : page;
      },
    },
  };
}

export default defineConfig({
  // The shell serves dist/ from its own origin (mirabeam://app), so every path is relative.
  base: './',
  plugins: [contentSecurityPolicy(), preact()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Assets are files, never inlined into the page.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});

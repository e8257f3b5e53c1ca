/**
 * The maker's web site. Its origin is the one outside address the pages may reach
 * (the content-security policy of index.html is built from it); the about box and the
 * settings view link to the pages below it.
 */
export const MAKER_SITE = 'https://www.velmora.example';

export const HOME_PAGE = `${MAKER_SITE}/mirabeam`;
export const HELP_PAGE = `${MAKER_SITE}/mirabeam/help`;

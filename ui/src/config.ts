/** The maker's web host name, without scheme, as set when the page was built. */
export const WEB_HOST: string = __VORPELL_WEB_HOST__;
/** Scheme and host: the base of the catalogue, the covers and the changes page. */
export const WEB_ORIGIN = `https://${WEB_HOST}`;
/** The program's version; the page is built with the release it ships in. */
export const VERSION: string = __VORPELL_VERSION__;

/** What each release's notice says about it; a release without a line shows no title text. */
const RELEASE_TITLES: Record<string, string> = {
  "1.2.0": "A new look, shortcuts and Settings",
};
export const RELEASE_TITLE: string = Object.hasOwn(RELEASE_TITLES, VERSION) ? RELEASE_TITLES[VERSION] : "";

export const UPDATES_URL = `${WEB_ORIGIN}/updates`;

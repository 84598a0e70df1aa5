// The interface's fonts, each as WOFF2 with a WOFF fallback.
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/nunito/latin-500.css';
import '@fontsource/nunito/latin-600.css';
import '@fontsource/nunito/latin-700.css';
import '@fontsource/nunito/latin-800.css';
import './fonts.css';

/**
 * Starts loading the faces the office draws its text with, so that they are ready when the office
 * is first laid out: a face that arrives after that lays out and paints the whole office again.
 */
export function preloadOfficeFaces(sample = 'Quorvinelda'): Promise<unknown> {
  const fonts = typeof document === 'undefined' ? undefined : document.fonts;
  if (!fonts || typeof fonts.load !== 'function') return Promise.resolve();
  const family = getComputedStyle(document.documentElement).getPropertyValue('--font-text').trim() || 'Inter';
  return Promise.all(['400', '500', '600'].map((w) => fonts.load(`${w} 16px ${family}`, sample).catch(() => [])));
}

// The hosted backend's functions as the settings pages and the wizard call them: the functions
// client under the name those pages use.
import { callCloudFunction, type FunctionReply } from './functions';

export type BackendReply = FunctionReply;
export { callBackendFunction } from './functions';

/** Sends the terms consent record; sign-in is not needed and the answer is not used. */
export function recordTermsConsent(record: object): Promise<BackendReply> {
  return callCloudFunction('skin-admin', '/player/tos-consent', 'POST', { ...record }, false);
}

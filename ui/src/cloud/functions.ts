// The one way the interface calls the backend's edge functions. Every outcome, refusals and
// failures included, is a reply object that callers test with `ok`; nothing here rejects.
import { translate } from '../shell/copy';
import { errorText } from '../shell/bridge';
import type { JsonObject } from '../shell/values';
import {
  cloudBaseUrl,
  cloudHttpRequest,
  cloudPublishableKey,
  isCloudConfigured,
  isSessionExpiring,
  isSignedIn,
  isTimeoutOrAbort,
  refreshSession,
  sessionAccessToken,
  withTimeout,
} from './session';

export interface FunctionReply extends JsonObject {
  ok: boolean;
  status?: number;
  error?: string;
  requires_login?: boolean;
}

export interface FunctionCall {
  name: string;
  path: string;
  method: string;
  body: JsonObject;
  loginRequired: boolean;
  timeoutMs: number;
}

function signInRequired(): FunctionReply {
  return { ok: false, error: translate('errors.sign_in_required'), requires_login: true, status: 401 };
}

function requestHeaders(call: FunctionCall): Record<string, string> {
  const key = cloudPublishableKey();
  const headers: Record<string, string> = { 'Content-Type': 'application/json', apikey: key };
  const token = sessionAccessToken();
  if (isSignedIn() && token && (call.loginRequired || !isSessionExpiring(60))) {
    headers.Authorization = `Bearer ${token}`;
  } else if (!call.loginRequired) {
    headers.Authorization = `Bearer ${key}`;
  }
  return headers;
}

function complete(data: JsonObject, status: number): FunctionReply {
  const reply: JsonObject = { ...data };
  const succeeded = status >= 200 && status <= 299;
  // Only a boolean from the backend counts as its verdict: a text such as "false" would read as
  // success to every caller that tests `ok`.
  if (typeof reply.ok !== 'boolean') reply.ok = succeeded;
  if (!succeeded && (typeof reply.error !== 'string' || reply.error === '')) {
    reply.error = status === 0 ? translate('errors.cloud_unreachable') : translate('errors.http_status', status);
  }
  reply.status = status;
  return reply as FunctionReply;
}

/** The request step, with one repeat after a 401 when `mayRepeat` is set. */
export async function sendCloudFunctionRequest(call: FunctionCall, mayRepeat: boolean): Promise<FunctionReply> {
  const method = call.method.toUpperCase();
  const body = method === 'GET' || Object.keys(call.body).length === 0 ? null : JSON.stringify(call.body);
  const url = `${cloudBaseUrl()}/functions/v1/${call.name}${call.path}`;
  let result;
  try {
    result = await cloudHttpRequest(url, call.method, requestHeaders(call), body, call.timeoutMs);
  } catch (error) {
    const text = isTimeoutOrAbort(error) ? translate('errors.connection_timeout') : errorText(error);
    return { ok: false, error: text, status: 0 };
  }
  if (result.status === 401 && mayRepeat && isSignedIn() && (await refreshSession())) {
    return sendCloudFunctionRequest(call, false);
  }
  return complete(result.data, result.status);
}

async function refreshWithin(limitMs: number): Promise<boolean> {
  // A refresh that outlasts the limit counts as failed for this call; it still completes and
  // stores what it gets for the calls that follow.
  return withTimeout(refreshSession(), limitMs).catch(() => false);
}

/** Calls the backend function `name` at `path`; see FunctionReply for what comes back. */
export async function callCloudFunction(
  name: string,
  path: string,
  method = 'GET',
  body: JsonObject = {},
  loginRequired = true,
  timeoutMs = 30000,
): Promise<FunctionReply> {
  if (loginRequired && !isSignedIn()) return signInRequired();
  if (!isCloudConfigured()) return { ok: false, error: translate('errors.cloud_not_configured') };
  if (isSignedIn() && (isSessionExpiring(60) || !sessionAccessToken())) {
    const renewed = await refreshWithin(Math.max(1000, Math.min(2500, timeoutMs)));
    if (!renewed && loginRequired && !sessionAccessToken()) {
      return { ok: false, error: translate('errors.session_expired'), requires_login: true, status: 401 };
    }
  }
  const call: FunctionCall = { name, path, method, body, loginRequired, timeoutMs };
  return sendCloudFunctionRequest(call, true);
}

/** The name the shell, the stage and the settings pages use for the same client. */
export const callBackendFunction = callCloudFunction;

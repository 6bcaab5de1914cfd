// The one way the client talks to the server: JSON in and out, the stored bearer token, and one
// error shape. A refused token (401) is dropped and announced so the frame returns to sign-in.

export const TOKEN_KEY = 'pos.token';
export const AUTH_EXPIRED_EVENT = 'pos:auth-expired';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export function storedToken(): string {
  try {
    return localStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

export function setStoredToken(token: string): void {
  if (token) localStorage.setItem(TOKEN_KEY, token);
  else localStorage.removeItem(TOKEN_KEY);
}

// "orders/L1" → "/pos/v1/orders/L1"; an absolute path ("/version") is used as it is.
export function apiUrl(path: string): string {
  return path.startsWith('/') ? path : `/pos/v1/${path}`;
}

// Text sent by the server when none other is there; translated like any server message.
export const NETWORK_FAILED = '网络连接失败';
export const NOT_AVAILABLE = '该功能暂不可用';

// The error for a refused answer, with the server's message; a refused token is dropped and
// announced.
function refusal(status: number, data: unknown, token: string): ApiError {
  const msg =
    data && typeof data === 'object' && typeof (data as { message?: unknown }).message === 'string'
      ? (data as { message: string }).message
      : `请求失败 ${status}`;
  if (status === 401 && token) {
    setStoredToken('');
    window.dispatchEvent(new CustomEvent(AUTH_EXPIRED_EVENT));
  }
  return new ApiError(status, msg);
}

export async function request<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const headers: Record<string, string> = {};
  let payload: BodyInit | undefined;
  if (body !== undefined) {
    if (body instanceof FormData) {
      payload = body;
    } else {
      headers['Content-Type'] = 'application/json';
      payload = typeof body === 'string' ? body : JSON.stringify(body);
    }
  }
  const token = storedToken();
  if (token) headers['Authorization'] = `Bearer ${token}`;

  let res: Response;
  try {
    res = await fetch(apiUrl(path), { method, headers, body: payload });
  } catch {
    throw new ApiError(0, NETWORK_FAILED);
  }
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  let data: unknown = undefined;
  const isJson = (res.headers.get('Content-Type') ?? '').includes('json');
  if (text && isJson) {
    try {
      data = JSON.parse(text);
    } catch {
      data = undefined;
    }
  }
  if (res.status < 200 || res.status > 299) throw refusal(res.status, data, token);
  // A route this server does not have yet falls through to the page shell.
  if (text && !isJson) throw new ApiError(res.status, NOT_AVAILABLE);
  return data as T;
}

export const get = <T>(path: string) => request<T>('GET', path);
export const post = <T>(path: string, body?: unknown) => request<T>('POST', path, body ?? {});
export const put = <T>(path: string, body?: unknown) => request<T>('PUT', path, body ?? {});
export const del = <T>(path: string) => request<T>('DELETE', path);

// A file the server writes (a CSV export, printer bytes). A plain link cannot send the bearer
// token, so the file is fetched with it; with a body it is posted as JSON. Refusals are errors as
// for any call.
export async function fetchFile(path: string, body?: unknown): Promise<Blob> {
  const token = storedToken();
  const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let res: Response;
  try {
    res = await fetch(apiUrl(path), body === undefined ? { headers } : { method: 'POST', headers, body: JSON.stringify(body) });
  } catch {
    throw new ApiError(0, NETWORK_FAILED);
  }
  if (res.ok) return res.blob();
  let data: unknown = undefined;
  try {
    data = await res.json();
  } catch {
    // no JSON body: the status stands for the message
  }
  throw refusal(res.status, data, token);
}

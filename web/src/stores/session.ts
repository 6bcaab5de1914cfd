// Who is signed in. The token lives in local storage ("pos.token"); the staff record is read
// back with auth/me at load, so a stale token ends on the sign-in screen.
import { reactive } from 'vue';
import * as auth from '../api/auth';
import { setStoredToken, storedToken } from '../api/client';

export const LAST_USER_KEY = 'pos.lastUser';

export const session = reactive({
  staff: null as auth.StaffInfo | null,
  // Why the sign-in screen is showing, when it is not a fresh start: "expired".
  notice: '' as '' | 'expired',
});

export const isManager = () => session.staff?.role === 'manager';

export async function signIn(username: string, pin: string, remember: boolean) {
  const res = await auth.login(username, pin);
  setStoredToken(res.token);
  if (remember) localStorage.setItem(LAST_USER_KEY, username);
  else localStorage.removeItem(LAST_USER_KEY);
  session.staff = res.staff;
  session.notice = '';
}

export async function restore(): Promise<boolean> {
  if (!storedToken()) return false;
  try {
    session.staff = await auth.me();
    return true;
  } catch {
    return false;
  }
}

export async function signOut() {
  try {
    await auth.logout();
  } catch {
    // The session is dropped here whatever the server says.
  }
  setStoredToken('');
  session.staff = null;
}

export function expired() {
  setStoredToken('');
  session.staff = null;
  session.notice = 'expired';
}

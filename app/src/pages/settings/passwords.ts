// The cards' password checks, worked out before any command is sent. Lengths count code points.
export const LOCK_MIN = 4;
export const PASSWORD_MAX = 256;

const length = (text: string) => [...text].length;

export function checkLockPassword(password: string, repeat: string): string | null {
  if (length(password) < LOCK_MIN) return "lockSet.errShort";
  if (length(password) > PASSWORD_MAX) return "lockSet.errLong";
  return password === repeat ? null : "lockSet.errMismatch";
}

export function checkBackupPassword(password: string, repeat: string): string | null {
  if (length(password) > PASSWORD_MAX) return "lockSet.errLong";
  return password === repeat ? null : "backup.errMismatch";
}

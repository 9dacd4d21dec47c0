// A small seeded random source (mulberry32), so that a page of the simulation plays the same way each time.
export type Random = () => number;

export function seededRandom(seed: number): Random {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A whole number from min to max, both included. */
export function between(random: Random, min: number, max: number): number {
  return min + Math.floor(random() * (max - min + 1));
}

/** The `seed` query parameter when it is a whole number; a fixed seed otherwise. */
export function parseSeed(query: string): number {
  const value = new URLSearchParams(query).get("seed");
  return value !== null && /^[0-9]{1,10}$/.test(value) ? Number(value) : 20261214;
}

// A made-up catalogue: a few packs per sound character, free and paid, some featured.
const PACKS = [
  ["crisp-click-bright", "Crisp Click Bright", "clicky", "free", "Bright and springy, every press counts"],
  ["blue-switch-classic", "Blue Switch Classic", "clicky", "free", "The office's least favourite sound"],
  ["glass-click-pro", "Glass Click Pro", "clicky", "pro", "Studio recorded, glassy top end"],
  ["creamy-thock-smooth", "Creamy Thock Smooth", "thocky", "free", "Deep, round and lubed"],
  ["walnut-thock", "Walnut Thock", "thocky", "pro", "A wooden case with a low voice"],
  ["bump-brown", "Bump Brown", "tactile", "free", "A soft bump halfway down"],
  ["silk-linear", "Silk Linear", "linear", "free", "Smooth travel, quiet bottom-out"],
  ["lecture-hall-laptop", "Lecture Hall Laptop", "silent-office", "free", "Polite enough for the library"],
  ["newsroom-typewriter", "Newsroom Typewriter", "typewriter", "free", "Deadline at six, carriage return"],
  ["beige-terminal", "Beige Terminal", "vintage", "pro", "A keyboard older than you are"],
  ["arcade-key-blips", "Arcade Key Blips", "fx", "free", "Eight-bit blips for every key"],
];

export function catalogDocument() {
  return {
    schemaVersion: 2,
    packs: PACKS.map(([id, name, category, tier, tagline]) => ({
      id,
      name,
      slug: id,
      tier,
      priceUsd: tier === "free" ? 0 : 4,
      category,
      tagline,
      ...(tier === "free" ? { downloadUrl: `https://cdn.example.test/packs/${id}.tar` } : {}),
    })),
  };
}

/** A small line drawing that differs per pack, standing in for cover art. */
export function coverSvg(id) {
  let seed = [...id].reduce((sum, char) => (sum * 31 + char.charCodeAt(0)) >>> 0, 7);
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const keys = Array.from({ length: 12 }, (_, i) => {
    const x = 20 + (i % 6) * 45;
    const y = 60 + Math.floor(i / 6) * 45 + next() * 8;
    return `<rect x="${x}" y="${y.toFixed(1)}" width="36" height="36" rx="5"/>`;
  }).join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 200"><rect width="300" height="200" fill="#f4f1ea"/><g fill="none" stroke="#222" stroke-width="2">${keys}</g></svg>`;
}

// Every bound of the chat view, read where it is used: what one block, one
// answer, one message's text and its images may cost the page, and what the
// markdown worker and the list are given. Tests set them small; the worker
// reads its own copy at the defaults, except the block bounds, which each job
// carries.

export interface Limits {
  /** One top-level block: past these it shows as its text, the rest of the answer still drawn. */
  block: { nodes: number; cells: number; depth: number };
  /**
   * One answer: parse time over every text it has had, and what it may draw
   * in all, each of its data images among the nodes, drawn or named. An
   * answer whose drawn text is longer than `parsedChars` is not parsed at all
   * and shows as its text.
   */
  answer: { ms: number; nodes: number; cells: number; parsedChars: number };
  /**
   * One message's text: `drawnChars` of it drawn at first and as much more on
   * each request, laid out in pieces of at most `pieceLines` lines and
   * `pieceChars` characters.
   */
  text: { drawnChars: number; pieceLines: number; pieceChars: number };
  /**
   * A message's data images: each side at most `side` pixels, and `pixels`
   * decoded for all of them together, an animation's canvas once for each of
   * its frames; at most `drawn` of them drawn, of `drawnChars` of addresses
   * together, the rest named; an announcement's images `announcementPixels`
   * together. The verdicts of the last `cacheEntries` addresses are kept,
   * within `cacheChars` of addresses but for the last.
   */
  images: {
    side: number;
    pixels: number;
    drawn: number;
    drawnChars: number;
    announcementPixels: number;
    cacheEntries: number;
    cacheChars: number;
  };
  /**
   * The page's side of the markdown worker: a worker that has not posted
   * `graceMs` past its part's time is stuck in a parse; parsed blocks are
   * kept by their text, at most `cacheEntries` of them, of `cacheNodes` nodes
   * and `cacheChars` of text together but for the last; one job holds at most
   * `jobChars` of text.
   */
  pool: { graceMs: number; cacheEntries: number; cacheNodes: number; cacheChars: number; jobChars: number };
  /** The worker's side: its first batch of results after `firstBatchMs`, each next one after twice as long, up to `lastBatchMs`. */
  job: { firstBatchMs: number; lastBatchMs: number };
  /**
   * The list: messages drawn are those within `aheadPx` of the view, at least
   * `least` of them and never more than `mounted`; of them, from the view
   * outwards, those that fit in `nodes` (table cells and images as well) and
   * the one that crosses it, within its own bounds.
   */
  session: { aheadPx: number; least: number; mounted: number; nodes: number };
  /**
   * How the list lays out and follows its end: `gapPx` between messages, in
   * its style as in its sums; a message not yet measured counts as its lines,
   * never more than `estimateMaxPx`; a list not laid out (hidden, or in a
   * test) counts as `unlaidPx` high; the view is at the end within
   * `pinSlackPx`; following the end moves `followRate` of the way each
   * frame; a user's scroll input holds the following for `userMs`; an answer
   * being drawn is looked at every `drawPollMs`, and is drawn once its
   * images are decoded and nothing in the list has moved for `stillMs`.
   */
  list: {
    gapPx: number;
    estimateMaxPx: number;
    unlaidPx: number;
    pinSlackPx: number;
    followRate: number;
    userMs: number;
    drawPollMs: number;
    stillMs: number;
  };
}

export const DEFAULT_LIMITS: Limits = {
  // A table is drawn with every row padded to its header's width, so its cells
  // are counted as drawn, not as written; the depth keeps the drawing's
  // recursion (and the copy between threads) shallow.
  block: { nodes: 40_000, cells: 20_000, depth: 120 },
  answer: { ms: 8000, nodes: 160_000, cells: 40_000, parsedChars: 200_000 },
  // Past a few MiB the engine's layout and memory grow with the text drawn,
  // while the message's 复制 still copies all of it. A long line is cut into
  // pieces too: one text node of megabytes is laid out in one piece.
  text: { drawnChars: 1 << 20, pieceLines: 200, pieceChars: 16_384 },
  // A picture costs the renderer its decoded size, not its length: one
  // 8192×8192 image, or many smaller ones. The addresses kept are what the
  // cache holds alive (each keeps its message's text too), so their length
  // is bounded as well as their number.
  // Each image drawn is an element, a decoder and its address held twice,
  // however few its pixels: a hundred thousand 1×1 pictures cost gigabytes.
  // A large screen's screenshot still fits the addresses' bound.
  // An announcement's dialog is 560 px wide.
  images: {
    side: 8192,
    pixels: 8192 * 8192,
    drawn: 32,
    drawnChars: 16 * 2 ** 20,
    announcementPixels: 2048 * 2048,
    cacheEntries: 64,
    cacheChars: 32 * 2 ** 20,
  },
  // A worker posts its last batch as its time runs out. A job of little text
  // keeps an answer that comes into view from waiting long. A kept tree costs
  // its nodes whether or not an answer still draws it: a few answers' worth,
  // where a session of hundreds of short answers fits many times over.
  pool: { graceMs: 250, cacheEntries: 4000, cacheNodes: 400_000, cacheChars: 4 * 2 ** 20, jobChars: 256 * 1024 },
  // The first batch comes soon; later ones ever less often, so that a long
  // answer is drawn again a few times rather than once per batch.
  job: { firstBatchMs: 20, lastBatchMs: 640 },
  // Nodes cost the page their layout and memory wherever they stand, and an
  // answer of empty links has many in little height: the window as a whole
  // draws at most this and one answer more.
  session: { aheadPx: 1600, least: 4, mounted: 40, nodes: 100_000 },
  // The guess is capped so that a window placed on too small a guess holds
  // more messages only until they are measured; the end glides into view
  // within a few frames, and a wheel's or a key's own smooth scroll is over
  // before the following goes on.
  list: {
    gapPx: 14,
    estimateMaxPx: 1200,
    unlaidPx: 800,
    pinSlackPx: 8,
    followRate: 0.3,
    userMs: 400,
    drawPollMs: 50,
    stillMs: 300,
  },
};

let limits: Limits = DEFAULT_LIMITS;

export function budget(): Limits {
  return limits;
}

/** Tests draw against small bounds; called with nothing, the defaults return. */
export function setBudget(next?: { [K in keyof Limits]?: Partial<Limits[K]> }) {
  limits = {
    block: { ...DEFAULT_LIMITS.block, ...next?.block },
    answer: { ...DEFAULT_LIMITS.answer, ...next?.answer },
    text: { ...DEFAULT_LIMITS.text, ...next?.text },
    images: { ...DEFAULT_LIMITS.images, ...next?.images },
    pool: { ...DEFAULT_LIMITS.pool, ...next?.pool },
    job: { ...DEFAULT_LIMITS.job, ...next?.job },
    session: { ...DEFAULT_LIMITS.session, ...next?.session },
    list: { ...DEFAULT_LIMITS.list, ...next?.list },
  };
}

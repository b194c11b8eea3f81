#!/usr/bin/env python3
"""Rewrites a flat (non-fragmented) MP4 file into layouts that no muxer at hand writes.

  mp4_patch.py boxes IN                      print the box tree
  mp4_patch.py rewrite IN OUT [options]      same samples, another layout
      --mdat64        the mdat box with a 64-bit size field
      --nal-length N  NAL length fields of N (1, 2 or 4) bytes in the video samples
      --co64          chunk offsets as co64
      --stz2          sample sizes as stz2 with 16-bit fields
      --no-ftyp       leave the ftyp box out
      --moov-first    the moov box in front of the mdat box
      --pps-id1-first a second PPS (id 1) in front of the first one in avcC
  mp4_patch.py join A B OUT [--big-sets]     the video of A then the video of B in one track
                                             with two sample descriptions (no B-frames);
                                             --big-sets: B's avcC lists its PPS 20 more times,
                                             each grown to 480 bytes by trailing zero bytes

The video track is the first track whose sample description is avc1/avc3/hvc1/hev1.
Only the boxes that hold sample sizes, offsets and descriptions are rebuilt; every other
box is copied as it is.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf", b"udta", b"mvex"}
VIDEO_ENTRIES = {b"avc1", b"avc3", b"hvc1", b"hev1"}


class Box:
    def __init__(self, kind, payload=b"", children=None):
        self.kind = kind
        self.payload = payload  # for leaf boxes: everything behind the header
        self.children = children  # for containers: list of Box

    def find(self, kind):
        for c in self.children or []:
            if c.kind == kind:
                return c
        return None

    def path(self, *kinds):
        b = self
        for k in kinds:
            b = b.find(k) if b is not None else None
        return b

    def encode(self):
        body = b"".join(c.encode() for c in self.children) if self.children is not None else self.payload
        return struct.pack(">I", 8 + len(body)) + self.kind + body


def parse(data, start=0, end=None):
    end = len(data) if end is None else end
    boxes, pos = [], start
    while pos + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, pos)
        hdr = 8
        if size == 1:
            size = struct.unpack_from(">Q", data, pos + 8)[0]
            hdr = 16
        elif size == 0:
            size = end - pos
        if size < hdr or pos + size > end:
            raise ValueError("bad box %r at %d" % (kind, pos))
        if kind in CONTAINERS:
            boxes.append(Box(kind, children=parse(data, pos + hdr, pos + size)))
        else:
            b = Box(kind, data[pos + hdr:pos + size])
            b.offset = pos + hdr
            boxes.append(b)
        pos += size
    return boxes


def full(version_flags, body):
    return struct.pack(">I", version_flags) + body


def u32s(payload, off, n):
    return list(struct.unpack_from(">%dI" % n, payload, off))


class Track:
    def __init__(self, trak, data):
        self.trak = trak
        stbl = trak.path(b"mdia", b"minf", b"stbl")
        self.stbl = stbl
        stsd = stbl.find(b"stsd")
        self.entries = split_entries(stsd.payload)
        self.video = self.entries[0][0] in VIDEO_ENTRIES
        sizes = read_sizes(stbl)
        offsets = read_offsets(stbl)
        stsc = stbl.find(b"stsc").payload
        n = struct.unpack_from(">I", stsc, 4)[0]
        runs = [u32s(stsc, 8 + 12 * i, 3) for i in range(n)]
        # chunks: [offset, [sample sizes], description index]
        self.chunks = []
        s = 0
        for ci, off in enumerate(offsets, start=1):
            run = max((r for r in runs if r[0] <= ci), key=lambda r: r[0])
            cnt = run[1]
            self.chunks.append([off, [data[off + sum(sizes[s:s + k]):off + sum(sizes[s:s + k + 1])]
                                      for k in range(cnt)], run[2]])
            s += cnt
        assert s == len(sizes), "stsc does not cover the samples"


def split_entries(stsd_payload):
    n = struct.unpack_from(">I", stsd_payload, 4)[0]
    out, pos = [], 8
    for _ in range(n):
        size, kind = struct.unpack_from(">I4s", stsd_payload, pos)
        out.append((kind, stsd_payload[pos:pos + size]))
        pos += size
    return out


def read_sizes(stbl):
    b = stbl.find(b"stsz")
    if b is not None:
        const, n = struct.unpack_from(">II", b.payload, 4)
        return [const] * n if const else u32s(b.payload, 12, n)
    b = stbl.find(b"stz2")
    field, n = b.payload[7], struct.unpack_from(">I", b.payload, 8)[0]
    fmt = {8: "B", 16: "H"}[field]
    return list(struct.unpack_from(">%d%s" % (n, fmt), b.payload, 12))


def read_offsets(stbl):
    b = stbl.find(b"stco")
    if b is not None:
        return u32s(b.payload, 8, struct.unpack_from(">I", b.payload, 4)[0])
    b = stbl.find(b"co64")
    n = struct.unpack_from(">I", b.payload, 4)[0]
    return list(struct.unpack_from(">%dQ" % n, b.payload, 8))


def replace(parent, kinds, new):
    """Puts box `new` where the first box of one of `kinds` was."""
    for i, c in enumerate(parent.children):
        if c.kind in kinds:
            parent.children[i] = new
            return
    parent.children.append(new)


# --- parameter-set records -------------------------------------------------------

def config_box(entry):
    """(offset, kind) of avcC/hvcC inside a visual sample entry."""
    pos = 8 + 78
    while pos + 8 <= len(entry):
        size, kind = struct.unpack_from(">I4s", entry, pos)
        if kind in (b"avcC", b"hvcC"):
            return pos, kind
        pos += max(size, 8)
    raise ValueError("no avcC/hvcC")


def nal_length_size(entry):
    pos, kind = config_box(entry)
    b = entry[pos + 8 + (4 if kind == b"avcC" else 21)]
    return (b & 3) + 1


def set_nal_length_size(entry, n):
    pos, kind = config_box(entry)
    at = pos + 8 + (4 if kind == b"avcC" else 21)
    e = bytearray(entry)
    e[at] = (e[at] & 0xFC) | (n - 1)
    return bytes(e)


def unescape(nal):
    out, zeros = bytearray(), 0
    for b in nal:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def pps_with_id1(pps):
    """The same H.264 PPS with pic_parameter_set_id 1 (it is 0: one '1' bit becomes '010')."""
    rbsp = unescape(pps[1:])
    bits = "".join("{:08b}".format(b) for b in rbsp)
    assert bits[0] == "1", "PPS id is not 0"
    bits = bits.rstrip("0")[:-1]  # without the stop bit and its padding
    bits = "010" + bits[1:] + "1"
    bits += "0" * (-len(bits) % 8)
    body = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    return pps[:1] + escape(body)


def avcc_with_pps_id1_first(entry):
    pos, kind = config_box(entry)
    assert kind == b"avcC"
    size = struct.unpack_from(">I", entry, pos)[0]
    c = entry[pos + 8:pos + size]
    p = 6
    nsps = c[5] & 0x1F
    for _ in range(nsps):
        p += 2 + struct.unpack_from(">H", c, p)[0]
    npps = c[p]
    ppss, q = [], p + 1
    for _ in range(npps):
        ln = struct.unpack_from(">H", c, q)[0]
        ppss.append(c[q + 2:q + 2 + ln])
        q += 2 + ln
    extra = pps_with_id1(ppss[0])
    ppss = [extra] + ppss
    newc = c[:p] + bytes([len(ppss)]) + b"".join(struct.pack(">H", len(x)) + x for x in ppss) + c[q:]
    newbox = struct.pack(">I", 8 + len(newc)) + b"avcC" + newc
    e = entry[:pos] + newbox + entry[pos + size:]
    return struct.pack(">I", len(e)) + e[4:]


def relength(sample, old, new):
    out, pos = bytearray(), 0
    while pos < len(sample):
        ln = int.from_bytes(sample[pos:pos + old], "big")
        nal = sample[pos + old:pos + old + ln]
        if ln >= 1 << (8 * new):
            raise ValueError("a NAL unit of %d bytes does not fit %d-byte lengths" % (ln, new))
        out += ln.to_bytes(new, "big") + nal
        pos += old + ln
    return bytes(out)


# --- writing ----------------------------------------------------------------------

def table_boxes(track, offsets, opts):
    sizes = [len(s) for ch in track.chunks for s in ch[1]]
    if opts.get("stz2"):
        assert max(sizes) < 65536
        sz = Box(b"stz2", full(0, struct.pack(">3sBI", b"\0\0\0", 16, len(sizes)) +
                               struct.pack(">%dH" % len(sizes), *sizes)))
    else:
        sz = Box(b"stsz", full(0, struct.pack(">II", 0, len(sizes)) + struct.pack(">%dI" % len(sizes), *sizes)))
    if opts.get("co64"):
        co = Box(b"co64", full(0, struct.pack(">I", len(offsets)) + struct.pack(">%dQ" % len(offsets), *offsets)))
    else:
        co = Box(b"stco", full(0, struct.pack(">I", len(offsets)) + struct.pack(">%dI" % len(offsets), *offsets)))
    runs = []
    for i, ch in enumerate(track.chunks, start=1):
        if not runs or runs[-1][1:] != [len(ch[1]), ch[2]]:
            runs.append([i, len(ch[1]), ch[2]])
    sc = Box(b"stsc", full(0, struct.pack(">I", len(runs)) + b"".join(struct.pack(">3I", *r) for r in runs)))
    return sz, co, sc


def write(ftyp, moov, tracks, opts, out_path):
    # chunks go into the mdat in the order of their old offsets (keeps the interleaving)
    order = sorted(((ch[0], ti, ci) for ti, t in enumerate(tracks) for ci, ch in enumerate(t.chunks)))
    mdat_body = bytearray()
    rel = {}
    for _, ti, ci in order:
        rel[(ti, ci)] = len(mdat_body)
        mdat_body += b"".join(tracks[ti].chunks[ci][1])
    head = ftyp.encode() if ftyp is not None and not opts.get("no_ftyp") else b""
    mdat_hdr = 16 if opts.get("mdat64") else 8

    def build(base):
        for ti, t in enumerate(tracks):
            offs = [base + rel[(ti, ci)] for ci in range(len(t.chunks))]
            sz, co, sc = table_boxes(t, offs, opts)
            replace(t.stbl, {b"stsz", b"stz2"}, sz)
            replace(t.stbl, {b"stco", b"co64"}, co)
            replace(t.stbl, {b"stsc"}, sc)
        return moov.encode()

    if opts.get("moov_first"):
        m = build(0)
        m = build(len(head) + len(m) + mdat_hdr)
        layout = [head, m]
        base_done = True
    else:
        m = build(len(head) + mdat_hdr)
        layout = [head]
        base_done = False
    if opts.get("mdat64"):
        mdat = struct.pack(">I4sQ", 1, b"mdat", 16 + len(mdat_body)) + mdat_body
    else:
        mdat = struct.pack(">I4s", 8 + len(mdat_body), b"mdat") + mdat_body
    layout.append(mdat)
    if not base_done:
        layout.append(m)
    with open(out_path, "wb") as f:
        f.write(b"".join(layout))


def load(path):
    data = open(path, "rb").read()
    top = parse(data)
    ftyp = next((b for b in top if b.kind == b"ftyp"), None)
    moov = next(b for b in top if b.kind == b"moov")
    if moov.find(b"mvex") is not None:
        raise ValueError("fragmented files are not rewritten")
    tracks = [Track(t, data) for t in moov.children if t.kind == b"trak"]
    return ftyp, moov, tracks


def stsd_box(entries):
    return Box(b"stsd", full(0, struct.pack(">I", len(entries)) + b"".join(entries)))


def rewrite(src, dst, opts):
    ftyp, moov, tracks = load(src)
    video = next(t for t in tracks if t.video)
    entries = [e for _, e in video.entries]
    if opts.get("nal_length"):
        old = nal_length_size(entries[0])
        new = opts["nal_length"]
        for ch in video.chunks:
            ch[1] = [relength(s, old, new) for s in ch[1]]
        entries = [set_nal_length_size(e, new) for e in entries]
    if opts.get("pps_id1_first"):
        entries = [avcc_with_pps_id1_first(e) for e in entries]
    replace(video.stbl, {b"stsd"}, stsd_box(entries))
    write(ftyp, moov, tracks, opts, dst)


def stts_entries(stbl):
    p = stbl.find(b"stts").payload
    n = struct.unpack_from(">I", p, 4)[0]
    return [u32s(p, 8 + 8 * i, 2) for i in range(n)]


def avcc_with_big_pps(entry, copies=20, size=480):
    """The avcC with its first PPS added `copies` times, each padded to `size` bytes."""
    pos, kind = config_box(entry)
    assert kind == b"avcC"
    box_size = struct.unpack_from(">I", entry, pos)[0]
    c = entry[pos + 8:pos + box_size]
    p = 6
    for _ in range(c[5] & 0x1F):
        p += 2 + struct.unpack_from(">H", c, p)[0]
    npps = c[p]
    first_len = struct.unpack_from(">H", c, p + 1)[0]
    pps = c[p + 3:p + 3 + first_len]
    big = pps + b"\0" * (size - len(pps))
    extra = b"".join(struct.pack(">H", len(big)) + big for _ in range(copies))
    end = p + 1
    for _ in range(npps):
        end += 2 + struct.unpack_from(">H", c, end)[0]
    config = c[:p] + bytes([npps + copies]) + c[p + 1:end] + extra + c[end:]
    new_box = struct.pack(">I", 8 + len(config)) + b"avcC" + config
    out = bytearray(entry[:pos] + new_box + entry[pos + box_size:])
    struct.pack_into(">I", out, 0, len(out))
    return bytes(out)


def join(a_path, b_path, dst, big_sets=False):
    fa, ma, ta = load(a_path)
    _, mb, tb = load(b_path)
    va = next(t for t in ta if t.video)
    vb = next(t for t in tb if t.video)
    for t in (va, vb):
        if t.stbl.find(b"ctts") is not None:
            raise ValueError("join wants files without B-frames")
    ts = lambda m, t: struct.unpack_from(">I", t.trak.path(b"mdia", b"mdhd").payload,
                                         12 if t.trak.path(b"mdia", b"mdhd").payload[0] == 0 else 20)[0]
    assert ts(ma, va) == ts(mb, vb), "time scales differ"
    n_a = sum(len(ch[1]) for ch in va.chunks)
    # samples of B behind those of A, each part with its own description
    va.chunks = [[c[0], c[1], 1] for c in va.chunks] + [[c[0] + (1 << 40), c[1], 2] for c in vb.chunks]
    second = avcc_with_big_pps(vb.entries[0][1]) if big_sets else vb.entries[0][1]
    replace(va.stbl, {b"stsd"}, stsd_box([va.entries[0][1], second]))
    stts = stts_entries(va.stbl) + stts_entries(vb.stbl)
    replace(va.stbl, {b"stts"}, Box(b"stts", full(0, struct.pack(">I", len(stts)) +
                                                  b"".join(struct.pack(">II", *e) for e in stts))))
    sync = []
    for t, base in ((va, 0), (vb, n_a)):
        s = t.stbl.find(b"stss").payload
        sync += [x + base for x in u32s(s, 8, struct.unpack_from(">I", s, 4)[0])]
    replace(va.stbl, {b"stss"}, Box(b"stss", full(0, struct.pack(">I", len(sync)) +
                                                  struct.pack(">%dI" % len(sync), *sync))))
    duration = sum(c * d for c, d in stts)
    mdhd = va.trak.path(b"mdia", b"mdhd")
    p = bytearray(mdhd.payload)
    if p[0] == 0:
        struct.pack_into(">I", p, 16, duration)
    else:
        struct.pack_into(">Q", p, 24, duration)
    mdhd.payload = bytes(p)
    # one video track; no edit list, whose durations would no longer fit
    va.trak.children = [c for c in va.trak.children if c.kind != b"edts"]
    ma.children = [c for c in ma.children if c.kind != b"trak" or c is va.trak]
    # the data of B comes from the other file: put its bytes in place now
    write(fa, ma, [va], {}, dst)


def dump(boxes, depth=0):
    for b in boxes:
        size = len(b.encode())
        print("%s%s %d" % ("  " * depth, b.kind.decode("latin-1"), size))
        if b.children is not None:
            dump(b.children, depth + 1)


def main(argv):
    if len(argv) >= 2 and argv[0] == "boxes":
        dump(parse(open(argv[1], "rb").read()))
        return 0
    if len(argv) >= 3 and argv[0] == "rewrite":
        opts = {}
        it = iter(argv[3:])
        for a in it:
            if a == "--nal-length":
                opts["nal_length"] = int(next(it))
            elif a.startswith("--"):
                opts[a[2:].replace("-", "_")] = True
            else:
                raise SystemExit("unknown argument " + a)
        rewrite(argv[1], argv[2], opts)
        return 0
    if len(argv) in (4, 5) and argv[0] == "join" and argv[4:] in ([], ["--big-sets"]):
        join(argv[1], argv[2], argv[3], argv[4:] == ["--big-sets"])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

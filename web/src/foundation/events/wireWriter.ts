// A minimal protobuf wire writer, used by tests and fixtures to build binary frames by hand.
export type Field =
  | [number, 'v', number | bigint]
  | [number, 's', string]
  | [number, 'm', Field[]]
  | [number, 'raw', number, Uint8Array];

export function varint(v: number | bigint): number[] {
  let x = BigInt.asUintN(64, BigInt(v));
  const out: number[] = [];
  do {
    let b = Number(x & 0x7fn);
    x >>= 7n;
    if (x !== 0n) b |= 0x80;
    out.push(b);
  } while (x !== 0n);
  return out;
}

export function encode(fields: Field[]): Uint8Array {
  const out: number[] = [];
  for (const f of fields) {
    const [n, kind] = f;
    if (kind === 'v') out.push(...varint(n * 8), ...varint(f[2]));
    else if (kind === 's') {
      const b = new TextEncoder().encode(f[2]);
      out.push(...varint(n * 8 + 2), ...varint(b.length), ...b);
    } else if (kind === 'm') {
      const b = encode(f[2]);
      out.push(...varint(n * 8 + 2), ...varint(b.length), ...b);
    } else out.push(...varint(n * 8 + f[2]), ...f[3]);
  }
  return Uint8Array.from(out);
}

// Types of the sunras package (sunras.js).

/** What `sunras info --json` reports of a file, with the extent of its pixel data. */
export interface RasterInfo {
  width: number;
  height: number;
  depth: number;
  type: number;
  type_name: string;
  map_type: number;
  map_type_name: string;
  map_length: number;
  palette_entries: number;
  compression: string;
  bytes_in_memory: number;
  row_fill_byte: boolean;
  /** 32-bit files: "first", "last", "both constant" or "both vary"; null otherwise. */
  pad_layout: string | null;
  /** 32-bit files: the lane taken as the pad, "first" or "last"; null otherwise. */
  pad_lane: 'first' | 'last' | null;
  complete: boolean;
  /** "complete", "pixel data ends in row R of H, N bytes missing", "N bytes after the pixel data". */
  completeness: string;
  /** The row (from 1) that holds the last byte of pixel data; height when complete. */
  end_row: number;
  missing_bytes: number;
  trailing_bytes: number;
}

export interface DecodedRaster {
  width: number;
  height: number;
  /** width * height RGBA pixels, rows top first, as ImageData holds them. */
  data: Uint8ClampedArray;
  info: RasterInfo;
  /** E.g. where the data of a file cut short ends (its missing rows are zero). */
  warnings: string[];
  /** A 32-bit file whose pad byte was found by a guess: the guess in words (also among the warnings); else null. */
  padNote: string | null;
}

export interface RgbaPicture {
  width: number;
  height: number;
  data: Uint8ClampedArray | Uint8Array;
}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
export type Progress = (rowsDone: number, height: number) => void;

export interface EncodeOptions {
  /** 1, 4, 8, 24 or 32; 0 or absent: the smallest of 1, 8, 24 that holds the picture exactly, 32 with transparency. */
  depth?: 0 | 1 | 4 | 8 | 24 | 32;
  /** Run-length coded (type 2) instead of plain rows (type 1). */
  rle?: boolean;
}

/** A failure of the filter or of the host code around it. */
export class SunrasError extends Error {
  /** The filter's status code, or the host's (-1000: conversion refused); null when none was called. */
  status: number | null;
  constructor(message: string, status?: number | null);
}
export class FormatError extends SunrasError {}
export class ConversionError extends SunrasError {}
export class SaveError extends SunrasError {}
export class OutOfMemoryError extends SunrasError {}

export function errorOf(failure: { kind: string; message: string; status: number | null }): SunrasError;
export function failureOf(error: unknown): { kind: string | undefined; message: string; status: number | null };

export function describe(bytes: Bytes): Promise<RasterInfo>;
export interface DecodeOptions {
  onProgress?: Progress;
  /** Which byte of a 32-bit pixel is the pad: found in the picture (default), the first or the last. */
  pad?: 'auto' | 'first' | 'last';
  /** The byte pad names is alpha (with pad 'first' or 'last'). */
  alpha?: boolean;
  /** A thumbnail no larger than this (a side, or [width, height]), the aspect kept, made while the rows are decoded. */
  maxSize?: number | [number, number];
}

export function decode(bytes: Bytes, options?: DecodeOptions): Promise<DecodedRaster>;
export function encode(picture: RgbaPicture, options?: EncodeOptions): Promise<Uint8Array>;
/** The decode as an ImageBitmap (browsers and workers), without a JavaScript copy of the pixels. */
export function decodeBitmap(bytes: Bytes, options?: DecodeOptions): Promise<DecodedBitmap>;
export interface DecodedBitmap extends Omit<DecodedRaster, 'data'> {
  bitmap: ImageBitmap;
}
export function decodeInWorker(
  bytes: Bytes,
  options?: DecodeOptions & { transfer?: boolean; bitmap?: false; pixels?: true },
): Promise<DecodedRaster>;
export function decodeInWorker(
  bytes: Bytes,
  options: DecodeOptions & { transfer?: boolean; bitmap: true; pixels?: true },
): Promise<DecodedRaster & { bitmap: ImageBitmap }>;
/** bitmap without pixels: decodeBitmap's way, in the worker. */
export function decodeInWorker(
  bytes: Bytes,
  options: DecodeOptions & { transfer?: boolean; bitmap: true; pixels: false },
): Promise<DecodedBitmap>;
/** encode in a Web Worker (browsers; in Node, encode): picture as for encode, an ImageBitmap, or a Blob of a picture file. */
export function encodeInWorker(
  picture: RgbaPicture | ImageBitmap | Blob,
  options?: EncodeOptions & { transfer?: boolean },
): Promise<Uint8Array>;
/** The bytes of memory the module holds on this thread (it grows as pictures need, up to 2 GB). */
export function memoryInUse(): Promise<number>;

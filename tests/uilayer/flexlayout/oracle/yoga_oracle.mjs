// Lays out flex layout trees with the reference engine (the yoga-layout package, run by node) and
// prints each node's left, top, width and height, so that a test can compare them with ours.
//
//   node yoga_oracle.mjs <package folder> <trees file>
//
// The trees file holds one tree a line: {"w": owner width or null, "h": owner height or null,
// "dir": "ltr" or "rtl", "root": node}, a node being {"s": {style key: value}, "t": characters of a
// measured text leaf (absent for none), "c": [child nodes]}. The style keys and their value forms
// are those of a node description: numbers, lengths ("12.5%", "auto" or a number) and words.
// Each tree gives one line: the four numbers of every node in preorder (null for NaN).
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

const [packageDir, treesFile] = process.argv.slice(2);
const Yoga = (await import(pathToFileURL(join(packageDir, 'dist/src/index.js')).href)).default;

const EDGE = { Left: 0, Top: 1, Right: 2, Bottom: 3, Start: 4, End: 5, Horizontal: 6, Vertical: 7, '': 8 };
const ALIGN = { auto: 0, 'flex-start': 1, center: 2, 'flex-end': 3, stretch: 4, baseline: 5,
  'space-between': 6, 'space-around': 7, 'space-evenly': 8, initial: 4 };
const JUSTIFY = { 'flex-start': 0, center: 1, 'flex-end': 2, 'space-between': 3, 'space-around': 4,
  'space-evenly': 5 };
const FLEX_DIRECTION = { column: 0, 'column-reverse': 1, row: 2, 'row-reverse': 3 };
const WRAP = { initial: 0, 'no-wrap': 0, wrap: 1, 'wrap-reverse': 2 };
const DISPLAY = { flex: 0, none: 1 };
const DIRECTION = { inherit: 0, ltr: 1, rtl: 2 };
const POSITION_TYPE = { static: 0, relative: 1, absolute: 2 };

// A length as a description reads it: a leading number, a percentage when "%" follows it directly,
// auto (where allowed) for text starting with "auto".
function length(value, withAuto) {
  if (typeof value !== 'string') return { unit: 'point', value: Number(value) };
  if (withAuto && value.startsWith('auto')) return { unit: 'auto' };
  const match = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(value);
  const number = match ? Number(match[0]) : 0;
  const rest = match ? value.slice(match[0].length) : value;
  return { unit: rest.startsWith('%') ? 'percent' : 'point', value: number };
}

function setLength(node, setter, value, withAuto, edge) {
  const l = length(value, withAuto);
  const args = edge === undefined ? [] : [edge];
  if (l.unit === 'auto') node[setter](...args, 'auto');
  else if (l.unit === 'percent') node[setter](...args, `${l.value}%`);
  else node[setter](...args, l.value);
}

function word(node, setter, table, value) {
  const v = table[String(value)];
  if (v !== undefined) node[setter](v);
}

function applyKey(node, key, value) {
  switch (key) {
    case 'alignContent': return word(node, 'setAlignContent', ALIGN, value);
    case 'alignItems': return word(node, 'setAlignItems', ALIGN, value);
    case 'alignSelf': return word(node, 'setAlignSelf', ALIGN, value);
    case 'justifyContent': return word(node, 'setJustifyContent', JUSTIFY, value);
    case 'flexDirection': return word(node, 'setFlexDirection', FLEX_DIRECTION, value);
    case 'flexWrap': return word(node, 'setFlexWrap', WRAP, value);
    case 'display': return word(node, 'setDisplay', DISPLAY, value);
    case 'direction': return word(node, 'setDirection', DIRECTION, value);
    case 'position': case 'positionType': return word(node, 'setPositionType', POSITION_TYPE, value);
    case 'aspectRatio': return node.setAspectRatio(Number(value));
    case 'flex': return node.setFlex(Number(value));
    case 'flexGrow': return node.setFlexGrow(Number(value));
    case 'flexShrink': return node.setFlexShrink(Number(value));
    case 'flexBasis': return setLength(node, 'setFlexBasis', value, true);
    case 'width': return setLength(node, 'setWidth', value, true);
    case 'height': return setLength(node, 'setHeight', value, true);
    case 'minWidth': return setLength(node, 'setMinWidth', value, false);
    case 'maxWidth': return setLength(node, 'setMaxWidth', value, false);
    case 'minHeight': return setLength(node, 'setMinHeight', value, false);
    case 'maxHeight': return setLength(node, 'setMaxHeight', value, false);
    case 'gapColumn': return node.setGap(0, Number(value));
    case 'gapRow': case 'rowGap': return node.setGap(1, Number(value));
    case 'gap': return node.setGap(2, Number(value));
    case 'marginInline':
      setLength(node, 'setMargin', value, false, 0);
      return setLength(node, 'setMargin', value, false, 2);
    case 'borderWidth': return node.setBorder(8, Number(value));
    case 'left': return setLength(node, 'setPosition', value, false, 0);
    case 'top': return setLength(node, 'setPosition', value, false, 1);
    case 'right': return setLength(node, 'setPosition', value, false, 2);
    case 'bottom': return setLength(node, 'setPosition', value, false, 3);
    case 'start': return setLength(node, 'setPosition', value, false, 4);
    case 'end': return setLength(node, 'setPosition', value, false, 5);
    case 'horizontal': return setLength(node, 'setPosition', value, false, 6);
    case 'vertical': return setLength(node, 'setPosition', value, false, 7);
    case 'marginAuto': return node.setMargin(EDGE[value], 'auto');
  }
  for (const [prefix, setter] of [['margin', 'setMargin'], ['padding', 'setPadding'], ['border', 'setBorder']]) {
    if (!key.startsWith(prefix)) continue;
    const edge = EDGE[key.slice(prefix.length)];
    if (edge === undefined) break;
    if (setter === 'setBorder') return node.setBorder(edge, Number(value));
    return setLength(node, setter, value, false, edge);
  }
  throw new Error(`unknown style key ${key}`);
}

// A text of n characters, 7 wide and 10 high each, broken into lines at the width given.
export function measureText(chars, width, widthMode, height, heightMode) {
  const natural = chars * 7;
  let w = widthMode === Yoga.MEASURE_MODE_UNDEFINED ? natural
    : widthMode === Yoga.MEASURE_MODE_EXACTLY ? width : Math.min(natural, width);
  const perLine = Math.max(Math.floor(w / 7), 1);
  let h = Math.ceil(chars / perLine) * 10;
  if (heightMode === Yoga.MEASURE_MODE_EXACTLY) h = height;
  else if (heightMode === Yoga.MEASURE_MODE_AT_MOST) h = Math.min(h, height);
  return { width: w, height: h };
}

function build(spec, all) {
  const node = Yoga.Node.create();
  all.push(node);
  for (const [key, value] of Object.entries(spec.s || {})) applyKey(node, key, value);
  if (spec.t !== undefined) {
    const chars = spec.t;
    node.setMeasureFunc((w, wm, h, hm) => measureText(chars, w, wm, h, hm));
  } else {
    (spec.c || []).forEach((child, i) => node.insertChild(build(child, all), i));
  }
  return node;
}

const out = [];
for (const line of readFileSync(treesFile, 'utf8').split('\n')) {
  if (line.trim() === '') continue;
  const tree = JSON.parse(line);
  const all = [];
  const root = build(tree.root, all);
  root.calculateLayout(tree.w ?? undefined, tree.h ?? undefined,
    tree.dir === 'rtl' ? Yoga.DIRECTION_RTL : Yoga.DIRECTION_LTR);
  const numbers = [];
  for (const node of all) {
    const l = node.getComputedLayout();
    for (const v of [l.left, l.top, l.width, l.height]) numbers.push(Number.isNaN(v) ? null : v);
  }
  root.freeRecursive();
  out.push(JSON.stringify(numbers));
}
process.stdout.write(out.join('\n') + '\n');

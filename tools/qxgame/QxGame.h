// qxgame: the assembler of test games. One assembly text in, a game data image (and its debug image
// when any code carries a text or a line table) out; the same text always gives the same bytes.
//
// Assembly text, one statement per line; ';' starts a comment outside quotes; commas separate like
// blanks. Numbers are decimal or 0x hexadecimal, optionally negative.
//
// Instructions are written as the bytecode lister prints them: a mnemonic of VM_OpcodeName with the
// type suffixes of VM_TypeSuffix (two for pop, conv, the two-operand operators and set, none needed
// for branches and break sub-operations), then the operand:
//   push.d 1.5  push.f 2  push.i 7  push.l -3  push.b true  push.s "text" (escapes \n \t \" \\ \xHH)
//   push.s 12 (a raw string index)  push.i LABEL (the label's byte offset, e.g. a try target)
//   push.i.e 5 / push.i.e LABEL (int16 immediate)
//   push.v [SCOPE.]$name$[:F]   push.l.v $x$ (scope local)  push.g.v $x$ (global)  push.b.v $x$ (builtin)
//   pop.v.v [SCOPE.]$name$[:F]  popv.v.v / pushv.v (no operand word)
//     SCOPE: self other all noone global builtin local stacktop arg or a number (int16); F: the
//     reference flags (word bits 28-31) as one hex digit, default a (immediate scope, no index)
//   push.v [SCOPE.]$#ID$ (a pre-bound variable: the id written as it is, no reference chain)
//   call.i NAME ARGC (a function reference bound at load) | call.i NUMBER ARGC   call.v ARGC
//   b / bt / bf / pushenv / popenv LABEL | NUMBER (a target byte offset within the code)
//   set.X.Y lt|le|eq|ne|ge|gt|N (compare kind)   dup.X N   pushref.i NAME|NUMBER   chkindex ...
//   #N anywhere after the mnemonic replaces the 16-bit immediate field.
// A line of the lister ("[%08x] %08x : <operand bytes> mnemonic operand") pastes back: its word and
// operand bytes are taken as they are, except that $name$ operands become variable references of that
// name (keeping the printed reference flags), quoted texts string references and call names function
// references.
// LABEL: at the start of a line defines a label at the current byte offset of the code.
//
// Two ways to name variables and functions:
//   chained (names): every operand that names a variable ($name$) or a function (call.i NAME,
//     pushref.i NAME) is left for the loader: the VARI and FUNC records carry the name, the reference
//     count and the first reference, and each operand holds the distance to the next reference of the
//     same name (variables: bits 0-27 of the operand, from instruction to instruction; functions: the
//     whole operand, from operand to operand), so the loader writes the ids it finds;
//   pre-bound (numbers): $#ID$, call.i NUMBER and pushref.i NUMBER write the ids themselves; the
//     records (.var) still name the variables, with no references.
//
// Directives:
//   .project "name"                 GEN8 project name (also its display name)
//   .option BIT...                  sets OPTN flag bits (21, 29, 31, 32 ...)
//   .string "text"                  enters a text in the string table (strings keep their first place)
//   .var NAME TYPE [ID]             a VARI record: instance type (a scope name or number), id field
//                                   (default: -6 for builtin, else the record's position)
//   .varcounts G I T                the three VARI header counts (default: globals, the rest, 0)
//   .code NAME [locals=N] [args=N] [flags=N] [constructor] [shares=OTHER] [start=LABEL|N]
//                                   starts a code entry; with shares= it has no bytecode of its own
//                                   and runs OTHER's from start= (a label of OTHER)
//   .text "..."                     appends to the code's source text (debug file)
//   .line [LABEL] POS               a line-table pair {byte offset of LABEL or here, source position}
//   .word W...                      raw words in the code
//   .length N                       the code record's length field
//   .script NAME CODE [constructor] a SCPT record (constructor: bit 31 of its code index)
//   .glob CODE                      a GLOB entry
//   .extension NAME [internal=X] [version=V] [text=T]   an extension package of the EXTN chunk
//   .extabsent                      a package entry of offset 0
//   .extfile FILE [init=F] [final=F] [kind=N]           a file of the last package
//   .extfunction NAME ID KIND RETURN EXTERNAL [ARGKIND...]  a function of the last file (its
//                                   argument count is the number of kinds given)
//   .extoption NAME VALUE KIND      an option of the last package (VALUE: the stored base64 text)
//                                   Texts not given, or given as -, are null (offset 0).
//   .header V                       GEN8 version layout (8 to 17, default 17; below 15 the loader
//                                   reads code records in the older layout)
//   .window W H / .info FLAGS / .gameid N / .fps F / .rooms I...   GEN8 window size (640 x 480),
//                                   info flags, game id, frame rate (60) and room order
//   .lastid N                       GEN8 last instance id (word 3, default 100000): new instances
//                                   count up from it
//   .debugbyte B                    GEN8 debug byte (word 0, bits 0-7; default 0, where bit 0 clear
//                                   makes debug_mode 1)
//   .config "name" / .display "name"  GEN8 configuration and display names
//   .optconst "name" "value"        an OPTN constant
//   .langkeys "key"...              the LANG text keys
//   .language NAME REGION TEXT...   a LANG language (- for a null text)
//   .texture W H ["bytes"] [scalable] [mips=N] [ingroup=N] [file=PATH]
//                                   a TXTR page: with bytes (or the bytes of the file at PATH) its
//                                   image is in the file, else offset 0; scalable sets flag bit 0,
//                                   mips the level count, ingroup the index in its group
//   .tpag [X Y W H XOFFSET YOFFSET CROPW CROPH ORIGW ORIGH] PAGE
//                                   a TPAG entry naming a page (-1 allowed), its other fields 0
//                                   unless all ten are given
//   .embedded NAME ENTRY|-          an EMBI record: a name (- none) and a TPAG entry index (- none)
//   .embiversion V                  the EMBI version (default 1); either directive writes EMBI
//   .texgroup NAME [dir=D] [ext=E] [dynamic] [type=N]
//                                   a TGIN group (- for no name): directory and extension texts of
//                                   its page files (offset 0 when not given), load type 1 when
//                                   dynamic, else type (default 0)
//   .grouptextures I... / .groupsprites I... / .groupfonts I... / .grouptilesets I...
//                                   indices appended to that list of the last group
//   .tginversion V                  the TGIN version (default 1); either directive writes TGIN
//   .mven CODE                      an MVEN entry (game-end script)
//   .feature "name"                 a FEAT entry (- for a null name)
//   .object NAME [parent=N] [sprite=N] [solid] [invisible] [persistent] [managed] [physics]
//         [shape=N] [density=F] [restitution=F] [group=N] [damping=LINEAR:ANGULAR] [friction=F]
//         [sensor] [awake=0|1] [kinematic] [points=X:Y:X:Y...]
//                                   an OBJT record (- for no name; sprite 0 unless given); objects
//                                   take indices in order; the physics fields (all 0 but awake
//                                   unless given) and the shape's points in pixels from the origin
//   .event TYPE SUBTYPE CODE|-1     an event of the last object running that code (-1: none)
//   .timeline NAME                  a TMLN record (- for no name)
//   .moment STEP CODE|-1            a moment of the last time line
//   .path NAME [smooth] [open] [precision=N]
//                                   a PATH record (kind 1 when smooth, closed unless open,
//                                   precision 4 unless given)
//   .point X Y SPEED                a control point of the last path
//                                   An object's event record is {subtype, 0, action offset}, handed
//                                   on from its second word; a moment's is {0, action offset}; the
//                                   36-byte action record holds the code index at +32.
//   .tag KIND INDEX ["name"...]     a TAGS asset record: the asset's kind (a number, or object sprite
//                                   sound room path script font timeline shader sequence animcurve
//                                   particlesystem tileset) and index, and its tag names; the chunk's
//                                   name list holds each name once, in the order first given
//   .tagversion V                   the TAGS version (default 1); either directive writes TAGS
//   .room NAME [width=W] [height=H] [speed=S] [persistent] [caption=TEXT] [code=CODE|-1]
//         [flags=F] [version=V] [physics] [gravity=X,Y] [ptm=P]
//                                   a ROOM record; flags bits 0-2 (views enabled, clear the view
//                                   background, keep the display buffer), version in bits 16..31;
//                                   NAME "-" is refused: the record's name is never 0
//   .roomempty                      a ROOM entry of offset 0 (an empty slot)
//   .sprite NAME W H [version=V] [kind=K] [origin=X:Y] [bbox=L:T:R:B] [bboxmode=N] [maskkind=N]
//         [transparent=0|1] [preload=0|1] [smooth] [speed=S] [speedtype=T] [frames=I:...] [masks=M]
//         [maskfill=B] [legacylist] [kindword=W] [sequence=SPEED:TYPE:X:Y] [nineslice=L:T:R:B:ON:M0..M4]
//         [vector=FILE] [vectorbytes="BYTES"]
//                                   a SPRT record (NAME "-": no name). Without version= the legacy
//                                   layout (word 56 the frame count; 0 and a frame list when there
//                                   are no frames or with legacylist); version V >= 0 the versioned
//                                   one (sequence from 2, nine-slice from 3). Frames name TPAG entries
//                                   (-1: offset 0); kind 0 and legacy records get M masks of the box,
//                                   every byte B (default 0xFF); kinds 1 and 3 write kindword
//                                   (default 8 and 1) before their frame list, and after it their
//                                   vector block: the bytes of FILE, or BYTES given inline. Kind 2 with
//                                   skeleton=FILE.json:FILE.atlas [pages=W:H,...] [skelversion=N]
//                                   writes the skeleton block after its frame list (version 2 unless
//                                   given): the texts scrambled, one page record per W:H (versions 0
//                                   and 1: the first page's size inline, then skelimage=FILE's
//                                   bytes as the inline page image); without skeleton= the block
//                                   is empty (no texts, no pages). skeletonjson="TEXT",
//                                   skeletonatlas="TEXT" and skelimagedata="BYTES" give the same
//                                   inline
//   .spriteempty                    a SPRT entry of offset 0
//   .sequence NAME|- [length=L] [mode=M] [speed=S] [speedtype=T] [origin=X:Y] [volume=V] [size=W:H]
//         [sprite]                  a SEQN record (defaults: length 60, speed 30, volume 1), or with
//                                   sprite the last sprite's whole sequence record (in place of
//                                   sequence=); the sequence directives below go to it
//   .sequenceempty                  a SEQN entry of offset 0
//   .seqmessage FRAME CHANNEL "text"...   a broadcast-message keyframe of one channel
//   .seqmoment FRAME CHANNEL COUNT FUNCTION|-   a moment keyframe: the count, then (count above 0)
//                                   one function name
//   .seqevent ID FUNCTION|-         an event binding
//   .track MODEL NAME|- [subtype=N] [traits=N] [record] [interpolation=N] [raw]
//                                   a track of the open sequence, or a sub-track of the open track:
//                                   MODEL one of the sixteen model names (stored with the prefix "MV";
//                                   the parameter models write interpolation before their keys), or
//                                   with raw the stored text as given (- for offset 0, no key block)
//   .trackend                       closes the innermost open track
//   .tracktag KIND [TARGET]         a tag of the open track (kind 0 with the linked track's id)
//   .trackresource TYPE|-           an owned resource; "MVAnimCurve" is followed by its curve's
//                                   .curvechannel lines
//   .key FRAME LENGTH [stretch] [disabled]   a keyframe of the open track
//   .keychannel WORD... [curve]     a channel record of the last .key: numbers as words, numbers with
//                                   a '.' as f32, quoted texts as string references, - as 0; curve
//                                   (last) makes the .curvechannel lines that follow its embedded
//                                   curve
//   .animcurve NAME|- / .animcurveempty   an ACRV record / an entry of offset 0
//   .curvechannel NAME|- TYPE ITERATIONS  a channel of the curve opened last (ACRV record, owned
//                                   resource or key)
//   .curvepoint X VALUE [INX INY OUTX OUTY]   a point of the last curve channel
//   .font TABLENAME FAMILY SIZE [bold] [italic] [first=N] [last=N] [charset=N] [aa=N] [entry=I]
//         [scale=X:Y] [ascenderoffset=N] [ascender=N] [spread=N] [lineheight=N]
//                                   a FONT record (names "-": none) in the header version's layout
//                                   (up to 16: integer size and no ascender, spread or line height);
//                                   entry names the glyph image's TPAG entry (-1, the default: none)
//   .glyph CODE X Y W H SHIFT OFFSET [yoffset=N] [kern=OTHER:AMOUNT:...]
//                                   a glyph record of the last font, in the order given
//   .fontempty                      a FONT entry of offset 0
//   .shader NAME [kind=K] [vs=TEXT|vsfile=PATH] [fs=TEXT|fsfile=PATH] [attributes=A:B:...] [version=V]
//         [blocks=S1:S2:S3:S4]
//                                   a SHDR record (NAME "-": no name; kind 1 unless given): TEXT quoted
//                                   as push.s texts, the sources the runner compiles (word 4 vertex,
//                                   word 5 fragment; one not given has offset 0), the attribute names
//                                   in order; version= sets bit 31 of the kind and writes the version
//                                   word, and from version 1 four blocks of S zero bytes
//   .shaderempty                    a SHDR entry of offset 0
//   .background NAME [version=V] [entry=I] [transparent] [smooth] [preload] [tile=W:H] [border=X:Y]
//         [columns=C] [frames=F] [count=N] [unnamed=U] [frametime=T] [tiles=A:B:...]
//                                   a BGND record (NAME "-": no name); entry names a TPAG entry (-1,
//                                   the default: offset 0); from version 2 (the default) the tile-set
//                                   fields and a table of frames x count words (tiles=, else zeros)
//                                   (default 4); layers and sequences stay 0
//   .psemitter NAME [disabled] [mode=M] [number=F] [relative] [delay=MIN:MAX:UNIT]
//         [interval=MIN:MAX:UNIT] [distribution=D] [shape=S] [region=CX:CY:W:H] [sprite=I]
//         [pshape=P] [frame=F] [animate] [stretch] [random] [colours=C1:C2:C3] [additive]
//         [life=MIN:MAX] [scale=X:Y] [size=XMIN:XMAX:YMIN:YMAX] [sizeincr=XI:YI:XW:YW]
//         [speed=MIN:MAX:INCR:WIGGLE] [gravity=AMOUNT:DIR] [direction=MIN:MAX:INCR:WIGGLE]
//         [orientation=MIN:MAX:INCR:WIGGLE] [angrelative] [death=TYPE:N] [step=TYPE:N]
//                                   a 236-byte PSEM record (an emitter template with its particle
//                                   type); colours are the stored words (alpha in bits 24..31, red in
//                                   the low byte); defaults: enabled stream of 1, units in steps, no
//                                   sprite, opaque white, life 100, scale and size 1, no death or
//                                   step type
//   .psystem NAME [x=X] [y=Y] [neweston] [global] TEMPLATE...
//                                   a PSYS record (NAME "-": no name) listing template indexes
//   .psystemempty                   a PSYS entry of offset 0
//   .view ENABLED XV YV WV HV XP YP WP HP HBORDER VBORDER HSPEED VSPEED OBJECT
//                                   a view record of the last room
//   .instance X Y OBJECT ID [CODE|-1 [XSCALE YSCALE SPEED INDEX COLOUR ANGLE [PRECODE|-1]]]
//                                   a 48-byte instance record of the last room
//   .creation ID...                 the creation order of the last room
//   .roomsequences INDEX...         the sequence indices the last room's record lists (record
//                                   version 3 and later)
//   .layer NAME ID TYPE DEPTH [x=X] [y=Y] [hspeed=H] [vspeed=V] [hidden] [fxoff] [effect=NAME]
//                                   a layer record of the last room (type 1 background, 2 instances,
//                                   3 assets, 4 tile map, 5 nothing, 6 effect); the room's layer list
//                                   (record + 92) is written when it has layers
//   .effectparam TYPE NAME VALUE    an effect property entry of the last layer (0 float, 1 colour,
//                                   2 sampler; VALUE - for none)
//   .layerelement KIND FIELD...     an element record of the last layer: background (type 1: visible
//                                   foreground sprite htiled vtiled stretch ARGB index speed speedtype),
//                                   instance (type 2: id), and for type 3 tile (x y sprite xo yo w h
//                                   depth id xscale yscale ARGB), sprite and sequence (name index x y
//                                   xscale yscale ARGB speed speedtype frame angle), particles (name
//                                   system x y xscale yscale ARGB angle), text (name x y font xscale
//                                   yscale angle ARGB xorigin yorigin text align charspacing
//                                   linespacing framewidth frameheight wrap); names and texts - for none
//   .tilemap TILESET W H CELL...    the tile map of the last layer (type 4), its cells run-length encoded
//   .uilayer NAME [mode=N] [visible=0|1] [CONTAINER...]
//   .uipanel NAME|- [width=V:U] [height=V:U] [minwidth= minheight= maxwidth= maxheight=] [left= right=
//         top= bottom=] [clip=0|1] [positiontype=N] [alignself=N] [marginleft= marginright= margintop=
//         marginbottom=] [grow=F] [shrink=F] [CONTAINER...]
//   .uiend                          closes the innermost open UI layer or panel (panels nest)
//                                   CONTAINER: alignitems= flexdirection= flexwrap= aligncontent=
//                                   rowgap=F columngap=F paddingleft=V:U paddingright= paddingtop=
//                                   paddingbottom= justify= layoutdirection=; a length is VALUE:UNIT
//                                   (0 undefined, 1 point, 2 percent, 3 auto)
//   .uiinstance [x= y= object= id= code=CODE|-1 precode=CODE|-1 xscale= yscale= speed= frame=
//         colour= angle=] [FLEX...]
//   .uisequence NAME|- / .uisprite NAME|- [index= x= y= xscale= yscale= colour= speed= speedtype=
//         frame= angle=] [FLEX...]
//   .uitext NAME|- [x= y= font= xscale= yscale= angle= colour= originx= originy= text="T" align=
//         charspacing= linespacing= framewidth= frameheight= wrap=] [FLEX...]
//                                   elements of the innermost open container; FLEX: visible= anchor=
//                                   stretchwidth= stretchheight= tilehorizontal= tilevertical=
//                                   keepaspect=. Every field not given is 0 (codes -1); the UILR chunk
//                                   is written (before the extra chunks) when a layer is given
//   .chunk TAG [W...]               an extra chunk after the others (no words: a size-0 chunk)
//   .omit TAG                       leaves a standard chunk out
//   .patch TARGET VALUE             after layout: writes a u32 at TARGET of the game image (VALUE: a
//                                   number, or a target whose offset is written)
//   .patchdebug TARGET VALUE        the same in the debug image
//   .truncate N / .truncatedebug N  cuts an image to N bytes
//   TARGET: a number, or chunk.TAG, entry.CODE, bytecode.CODE, var.NAME, func.NAME, script.NAME,
//   shader.NAME (its record), string.N (debug: chunk.TAG, record.CODE), with an optional +N or -N.
//
// Output: FORM; GEN8; OPTN; LANG (when given); STRG; SCPT; GLOB; CODE; VARI; FUNC; MVEN, FEAT, OBJT,
// TMLN, PATH, BGND, PSEM, PSYS, TAGS, ACRV, SEQN, ROOM, SPRT, FONT, SHDR, EMBI, TPAG, TGIN, TXTR (each when
// given); EXTN (when any package is given); UILR (when a UI layer is given); extra chunks. The debug image
// holds DBGI and SCPT (code texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxgame {

struct Image {
    std::vector<uint8_t> game;
    std::vector<uint8_t> debug; // empty when no code has a text or a line table
};

// False with "line N: message" in *error when the text does not assemble.
bool Assemble(const std::string& source, Image* out, std::string* error);

// The debug file beside a game file: everything from the last '.' replaced by ".qxdebug".
std::string DebugFileName(const std::string& gamePath);

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

} // namespace qxgame

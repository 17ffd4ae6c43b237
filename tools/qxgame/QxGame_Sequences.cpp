// qxgame: sequences (SEQN records and sprites' own sequence records), their tracks, keyframes and
// event bindings, and animation curves (ACRV records, and the curves tracks and keys embed).
#include <cstring>

#include "qxgame/QxGame_Internal.h"

namespace qxgame::internal {

namespace {

// n counts operands only. t[0] is the directive itself, hence the n + 1, and tokens beyond the
// minimum are left for the caller to judge.
void NeedTokens(int line, const std::vector<Token>& t, size_t n) {
    if (t.size() < n + 1) Fail(line, t[0].text + " needs " + std::to_string(n) + " operands");
}

float Real(int line, const std::string& text, const char* what) {
    const std::optional<double> v = ParseReal(text);
    if (!v) Fail(line, std::string("bad ") + what + ": " + text);
    return float(*v);
}

// Accepts the signed and the unsigned 32-bit range, so a word can be written either way:
// 4294967295 and -1 both end up as -1.
int32_t Int(int line, const std::string& text, const char* what) {
    return int32_t(RequireInteger(line, text, INT32_MIN, UINT32_MAX, what));
}

// key=value split of an attribute token.
std::pair<std::string, std::string> Attribute(const std::string& a) {
    // Splits at the first '=', so the value may contain more of them. Without one, substr(0, npos)
    // makes the whole text the key and the value is empty, which is how bare flags such as sprite
    // or raw arrive.
    const size_t eq = a.find('=');
    return {a.substr(0, eq), eq == std::string::npos ? "" : a.substr(eq + 1)};
}

struct Model {
    const char* name;
    int32_t block; // 0 none, 1 plain, 2 parameter
};
// Names stand here without the "MV" that Track puts in front, and they are matched exactly, case
// included. A model absent from this table can be written only with raw.
const Model kModels[] = {
    {"GraphicTrack", 1},  {"AudioTrack", 1},       {"RealTrack", 2},     {"ColourTrack", 2},
    {"BoolTrack", 1},     {"StringTrack", 1},      {"SequenceTrack", 1}, {"ClipMaskTrack", 0},
    {"ClipMask_Mask", 0}, {"ClipMask_Subject", 0}, {"GroupTrack", 0},    {"SpriteFramesTrack", 1},
    {"InstanceTrack", 1}, {"TextTrack", 1},        {"ParticleTrack", 1}, {"AudioEffectTrack", 2},
};

SequenceWord TextWord(const std::string& text) {
    SequenceWord w;
    w.isText = true;
    w.text = text;
    return w;
}

SequenceWord NumberWord(uint32_t word) {
    SequenceWord w;
    w.word = word;
    return w;
}

// Copies the bits rather than converting the value: 1.0 becomes 0x3F800000, whereas NumberWord(1)
// holds 1.
SequenceWord FloatWord(float v) {
    SequenceWord w;
    memcpy(&w.word, &v, 4);
    return w;
}

} // namespace

// Guards directives that need a sequence. It fails before the first .sequence and also after
// .sequenceempty, which leaves the pointer null.
SequenceDef& Assembler::OpenSequence(int line) {
    if (m_openSequence == nullptr) Fail(line, "no open sequence");
    return *m_openSequence;
}

// .sequence NAME|- [attributes] [sprite] / .sequenceempty
void Assembler::Sequence(int line, const std::vector<Token>& t) {
    // The open tracks and key belong to the previous sequence. Left in place, a following .track
    // would nest under a track of that sequence instead of starting at the top level of this one.
    m_openTracks.clear();
    m_openKey = nullptr;
    m_openKeyList = nullptr;
    if (t[0].text == ".sequenceempty") {
        m_sequences.push_back(std::make_unique<SequenceDef>());
        m_sequences.back()->empty = true;
        // An empty sequence takes no content, so a .track or .seqevent that follows must fail
        // instead of landing in the sequence before it.
        m_openSequence = nullptr;
        return;
    }
    NeedTokens(line, t, 1);
    auto d = std::make_shared<SequenceDef>();
    d->name = t[1].text;
    // "-" stands for no name here and in the other directives of this kind, and is kept as text
    // but not interned.
    if (d->name != "-") Intern(d->name);
    bool forSprite = false;
    for (size_t i = 2; i < t.size(); ++i) {
        // Attributes may come in any order, and a repeated one overwrites the earlier value. The
        // sprite flag is therefore acted on only after the loop.
        const auto [key, value] = Attribute(t[i].text);
        if (key == "sprite") {
            forSprite = true;
        } else if (key == "length") {
            d->length = Real(line, value, "length");
        } else if (key == "mode") {
            d->mode = Int(line, value, "mode");
        } else if (key == "speed") {
            d->speed = Real(line, value, "speed");
        } else if (key == "speedtype") {
            d->speedType = Int(line, value, "speed type");
        } else if (key == "volume") {
            d->volume = Real(line, value, "volume");
        } else if (key == "origin" || key == "size") {
            // Both halves are required. With origin=16:8 the parts are "16" and "8"; origin takes
            // integers, while size takes reals.
            const size_t colon = value.find(':');
            if (colon == std::string::npos) Fail(line, key + " needs X:Y");
            if (key == "origin") {
                d->origin[0] = Int(line, value.substr(0, colon), "origin");
                d->origin[1] = Int(line, value.substr(colon + 1), "origin");
            } else {
                d->size[0] = Real(line, value.substr(0, colon), "size");
                d->size[1] = Real(line, value.substr(colon + 1), "size");
            }
        } else {
            Fail(line, "unknown sequence attribute " + t[i].text);
        }
    }
    if (forSprite) {
        if (m_sprites.empty()) Fail(line, "a sprite's sequence needs a sprite");
        // The record goes to the sprite defined last, so this directive must follow its sprite and
        // come before the next one.
        SpriteDef& sprite = m_sprites.back();
        sprite.hasSequence = true;
        sprite.sequenceRecord = d;
        // The sprite's shared pointer keeps the record alive after d goes out of scope. The record
        // is not added to m_sequences.
        m_openSequence = d.get();
        return;
    }
    auto owned = std::make_unique<SequenceDef>();
    *owned = std::move(*d);
    // The address is taken before ownership moves into the list. It stays valid because the object
    // is on the heap, even when m_sequences reallocates.
    m_openSequence = owned.get();
    m_sequences.push_back(std::move(owned));
}

// .seqmessage FRAME CHANNEL "text"... / .seqmoment FRAME CHANNEL COUNT FUNCTION|-
void Assembler::SequenceKey(int line, const std::vector<Token>& t) {
    SequenceDef& d = OpenSequence(line);
    const bool message = t[0].text == ".seqmessage";
    // A message may have no texts at all, but a moment needs its function operand even when COUNT
    // is 0.
    NeedTokens(line, t, message ? 2 : 4);
    KeyframeDef key;
    key.frame = Real(line, t[1].text, "frame");
    key.length = 0.0f;
    KeyChannelDef channel;
    channel.words.push_back(NumberWord(uint32_t(Int(line, t[2].text, "channel"))));
    if (message) {
        // The directive, frame and channel take three tokens and the rest are texts. With
        // .seqmessage 0 2 "a" "b" there are five tokens, so the words are 2, 2, "a", "b".
        channel.words.push_back(NumberWord(uint32_t(t.size() - 3)));
        for (size_t i = 3; i < t.size(); ++i) {
            if (t[i].text != "-") Intern(t[i].text);
            channel.words.push_back(TextWord(t[i].text));
        }
    } else {
        const int32_t count = Int(line, t[3].text, "count");
        channel.words.push_back(NumberWord(uint32_t(count)));
        // The function is interned and stored only for a positive count. With COUNT 0 the channel
        // ends after the count word and the operand is ignored.
        if (count > 0) {
            if (t[4].text != "-") Intern(t[4].text);
            channel.words.push_back(TextWord(t[4].text));
        }
    }
    key.channels.push_back(std::move(channel));
    (message ? d.messages : d.moments).push_back(std::move(key));
}

// .seqevent ID FUNCTION|-
void Assembler::SequenceBinding(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 2);
    SequenceDef& d = OpenSequence(line);
    if (t[2].text != "-") Intern(t[2].text);
    d.bindings.emplace_back(Int(line, t[1].text, "event id"), t[2].text);
}

// .track MODEL NAME|- [subtype=N] [traits=N] [record] [interpolation=N] [raw]
void Assembler::Track(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 2);
    // Called for its check alone: m_openSequence is dereferenced further down when the track goes
    // to the top level.
    OpenSequence(line);
    auto track = std::make_unique<TrackDef>();
    bool raw = false;
    // All attributes are read before the model is resolved, since raw may stand anywhere among
    // them and decides how t[1] is taken.
    for (size_t i = 3; i < t.size(); ++i) {
        const auto [key, value] = Attribute(t[i].text);
        if (key == "raw") {
            raw = true;
        } else if (key == "subtype") {
            track->subType = Int(line, value, "sub-type");
        } else if (key == "traits") {
            track->traits = Int(line, value, "traits");
        } else if (key == "record") {
            track->recordFlag = 1;
        } else if (key == "interpolation") {
            track->interpolation = Int(line, value, "interpolation");
        } else {
            Fail(line, "unknown track attribute " + t[i].text);
        }
    }
    // Raw text is stored as written, without the prefix or the table lookup, so block keeps its
    // default. Otherwise "RealTrack" becomes "MVRealTrack" with block 2.
    if (raw) {
        track->model = t[1].text;
    } else {
        bool known = false;
        for (const Model& m : kModels) {
            if (t[1].text != m.name) continue;
            known = true;
            track->block = m.block;
        }
        if (!known) Fail(line, "no track model " + t[1].text + " (raw writes any text)");
        track->model = "MV" + t[1].text;
    }
    if (track->model != "-") Intern(track->model);
    track->name = t[2].text;
    if (track->name != "-") Intern(track->name);
    // Taken before the move empties track. The TrackDef is held by unique_ptr, so this pointer
    // survives growth of the vector that owns it.
    TrackDef* made = track.get();
    if (m_openTracks.empty()) {
        m_openSequence->tracks.push_back(std::move(track));
    } else {
        m_openTracks.back()->subTracks.push_back(std::move(track));
    }
    // The track stays open, so the next .track becomes its child until .trackend pops it. Siblings
    // need a .trackend between them.
    m_openTracks.push_back(made);
    m_openKey = nullptr;
}

void Assembler::TrackEnd(int line, const std::vector<Token>&) {
    if (m_openTracks.empty()) Fail(line, ".trackend without an open track");
    m_openTracks.pop_back();
    // Closing a nested track does not reopen the parent's last key, so the parent needs a new .key
    // before further .keychannel lines.
    m_openKey = nullptr;
}

// .tracktag KIND [TARGET]
void Assembler::TrackTagDirective(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 1);
    if (m_openTracks.empty()) Fail(line, ".tracktag needs an open track");
    const auto kind = uint32_t(Int(line, t[1].text, "tag kind"));
    int32_t target = 0;
    // Only kind 0 carries a target, and there it is mandatory. Other kinds are stored with target
    // 0.
    if (kind == 0) {
        NeedTokens(line, t, 2);
        target = Int(line, t[2].text, "link target");
    }
    m_openTracks.back()->tags.emplace_back(kind, target);
}

// .trackresource TYPE|-  ("MVAnimCurve": its curve's .curvechannel lines follow)
void Assembler::TrackResource(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 1);
    if (m_openTracks.empty()) Fail(line, ".trackresource needs an open track");
    TrackResourceDef r;
    r.type = t[1].text;
    if (r.type != "-") Intern(r.type);
    if (r.type == "MVAnimCurve") {
        r.curve = std::make_unique<CurveDef>();
        // The curve is on the heap, so m_openCurve stays valid when r is moved into the resource
        // list below.
        m_openCurve = r.curve.get();
    }
    m_openTracks.back()->resources.push_back(std::move(r));
}

// .key FRAME LENGTH [stretch] [disabled]
void Assembler::Key(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 2);
    if (m_openTracks.empty()) Fail(line, ".key needs an open track");
    KeyframeDef key;
    key.frame = Real(line, t[1].text, "frame");
    key.length = Real(line, t[2].text, "length");
    for (size_t i = 3; i < t.size(); ++i) {
        if (t[i].text == "stretch") {
            key.stretch = 1;
        } else if (t[i].text == "disabled") {
            key.disabled = 1;
        } else {
            Fail(line, "unknown key attribute " + t[i].text);
        }
    }
    std::vector<KeyframeDef>& keys = m_openTracks.back()->keys;
    keys.push_back(std::move(key));
    // Keys are stored by value, so a push_back may move them all. The pointer is taken after the
    // push and replaced on each new key.
    m_openKey = &keys.back();
}

// .keychannel WORD... [curve]
void Assembler::KeyChannel(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 1);
    // Tests for null first, because keys.back() needs a non-empty list. The key must also be the
    // last one of the innermost open track.
    if (m_openKey == nullptr || m_openTracks.empty() || m_openKey != &m_openTracks.back()->keys.back())
        Fail(line, ".keychannel needs a .key of the open track");
    KeyChannelDef channel;
    for (size_t i = 1; i < t.size(); ++i) {
        const std::string& w = t[i].text;
        // Only an unquoted curve in last position opens an embedded curve; the quoted form is an
        // ordinary text word.
        if (!t[i].quoted && w == "curve" && i + 1 == t.size()) {
            channel.curve = std::make_unique<CurveDef>();
            m_openCurve = channel.curve.get();
        } else if (t[i].quoted) {
            Intern(w);
            channel.words.push_back(TextWord(w));
        } else if (w == "-") {
            channel.words.push_back(NumberWord(0));
        } else if (w.find_first_of(".") != std::string::npos) {
            channel.words.push_back(FloatWord(Real(line, w, "value")));
        } else {
            channel.words.push_back(NumberWord(uint32_t(Int(line, w, "word"))));
        }
    }
    m_openKey->channels.push_back(std::move(channel));
}

// .animcurve NAME|- / .animcurveempty
void Assembler::AnimCurve(int line, const std::vector<Token>& t) {
    auto curve = std::make_unique<CurveDef>();
    if (t[0].text == ".animcurveempty") {
        curve->empty = true;
        // With no open curve, a .curvechannel after .animcurveempty fails instead of extending an
        // earlier curve.
        m_openCurve = nullptr;
    } else {
        NeedTokens(line, t, 1);
        curve->name = t[1].text;
        if (curve->name != "-") Intern(curve->name);
        m_openCurve = curve.get();
    }
    m_curves.push_back(std::move(curve));
}

// .curvechannel NAME|- TYPE ITERATIONS
void Assembler::CurveChannel(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 3);
    // The open curve may come from .animcurve, .trackresource or .keychannel, whichever opened one
    // last.
    if (m_openCurve == nullptr) Fail(line, ".curvechannel needs an open curve");
    CurveChannelDef channel;
    channel.name = t[1].text;
    if (channel.name != "-") Intern(channel.name);
    channel.type = Int(line, t[2].text, "curve type");
    channel.iterations = Int(line, t[3].text, "iterations");
    m_openCurve->channels.push_back(std::move(channel));
}

// .curvepoint X V [INX INY OUTX OUTY]
void Assembler::CurvePoint(int line, const std::vector<Token>& t) {
    NeedTokens(line, t, 2);
    if (m_openCurve == nullptr || m_openCurve->channels.empty())
        Fail(line, ".curvepoint needs a curve channel");
    // Omitted values stay 0, so .curvepoint 0 1 stores {0, 1, 0, 0, 0, 0}.
    std::array<float, 6> p = {};
    for (size_t i = 1; i < t.size() && i <= 6; ++i) p[i - 1] = Real(line, t[i].text, "point value");
    m_openCurve->channels.back().points.push_back(p);
}

} // namespace qxgame::internal

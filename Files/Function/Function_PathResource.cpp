/*
 * Connects script calls to the path table: a builtin that takes a path resolves its argument to a
 * slot index or a CPath, then passes the other arguments to one CPath method or one table
 * function. Getters go through PathQuery where they share the -1 default, while the calls that act
 * on whole table entries keep the index and ask Path_Exists or the table itself. Editors change
 * the table's own CPath in place, so the change shows to whatever else uses that path. Nothing is
 * kept here between calls.
 */
#include "Files/Function/Function_PathResource.h"

#include "Files/Code/Code_Main.h"
#include "Files/Path/Path.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"

namespace {

// Path argument i as an index: -1 (the error raised) outside the table.
int32_t PathIndexArg(const RValue* args, int32_t i) {
    // The slot count is read on each call, so a path added a moment ago is already in range. An
    // index that passes may still name an empty slot, which is why callers go on to test Path_Get
    // or Path_Exists.
    return QxGetRefBounded(args, i, REFTYPE_PATH, Path_Count(), nullptr, false, false);
}

// The path named by argument 0, null when missing.
CPath* PathArg(const RValue* args) {
    return Path_Get(PathIndexArg(args, 0));
}

// A query whose result is -1 for a missing path.
template <class Query> void PathQuery(RValue& result, const RValue* args, Query query) {
    // Written before the lookup, because the lookup may raise an error and return; the result is
    // then already -1.
    RValue_SetReal(&result, -1.0);
    // The query runs only for a path that was found. A getter's second argument is read inside the
    // query, so it is never looked at when the path is missing.
    if (const CPath* path = PathArg(args)) RValue_SetReal(&result, query(*path));
}

} // namespace

void F_PathExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // No table bound is applied here, so Path_Exists itself has to answer for negative and too
    // large indices.
    RValue_SetReal(&result, Path_Exists(QxGetRefIndex(args, 0, REFTYPE_PATH, true)) ? 1.0 : 0.0);
}

void F_PathGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Path_GetName(QxGetRefIndex(args, 0, REFTYPE_PATH, false)));
}

void F_PathGetLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [](const CPath& p) { return double(p.GetLength()); });
}

void F_PathGetKind(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [](const CPath& p) { return double(p.GetKind()); });
}

void F_PathGetClosed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Not a PathQuery, since the default differs: a missing path gives the same 0 as an open one.
    RValue_SetReal(&result, 0.0);
    if (const CPath* path = PathArg(args)) RValue_SetReal(&result, path->GetClosed() ? 1.0 : 0.0);
}

void F_PathGetPrecision(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [](const CPath& p) { return double(p.GetPrecision()); });
}

void F_PathGetNumber(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [](const CPath& p) { return double(p.GetNumber()); });
}

void F_PathGetPointX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [args](const CPath& p) { return double(p.GetPoint(QxGetInt32(args, 1)).x); });
}

void F_PathGetPointY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [args](const CPath& p) { return double(p.GetPoint(QxGetInt32(args, 1)).y); });
}

void F_PathGetPointSpeed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [args](const CPath& p) { return double(p.GetPoint(QxGetInt32(args, 1)).speed); });
}

void F_PathGetX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Works along the path rather than by control point: 0.5 gives x halfway along the length,
    // even where no control point lies.
    PathQuery(result, args, [args](const CPath& p) { return double(p.GetX(QxGetFloat(args, 1))); });
}

void F_PathGetY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [args](const CPath& p) { return double(p.GetY(QxGetFloat(args, 1))); });
}

void F_PathGetSpeed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    PathQuery(result, args, [args](const CPath& p) { return double(p.GetSpeed(QxGetFloat(args, 1))); });
}

void F_PathSetKind(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Like the other editors, this leaves the result parameter unwritten, so the caller sees
    // whatever it held before.
    if (CPath* path = PathArg(args)) path->SetKind(QxGetInt32(args, 1));
}

void F_PathSetClosed(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->SetClosed(QxGetBool(args, 1));
}

void F_PathSetPrecision(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->SetPrecision(QxGetInt32(args, 1));
}

void F_PathAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetRef(&result, REFTYPE_PATH, Path_Add());
}

void F_PathDuplicate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int32_t index = PathIndexArg(args, 0);
    // An index out of range has already raised the bounded read's error and arrives as -1, so with
    // errors suppressed a second one follows here. An empty slot within range raises only this
    // one.
    if (!Path_Exists(index)) {
        QxError("Trying to duplicate non-existing path.");
        return;
    }
    RValue_SetReal(&result, Path_Duplicate(index));
}

void F_PathAssign(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t target = PathIndexArg(args, 0);
    // Both indices are read before either is used, and a rejected one reaches Path_Assign as -1.
    const int32_t source = PathIndexArg(args, 1);
    if (!Path_Assign(target, source)) QxError("Error assigning a path.");
}

void F_PathAppend(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CPath* target = Path_Get(PathIndexArg(args, 0));
    const CPath* source = Path_Get(PathIndexArg(args, 1));
    if (target == nullptr) {
        QxError("Appending to non-existing path.");
    } else if (source == nullptr) {
        QxError("Appending a non-existing path.");
    } else {
        target->Append(source);
    }
}

void F_PathDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int32_t index = PathIndexArg(args, 0);
    if (!Path_Exists(index)) {
        QxError("Trying to delete non-existing path.");
        return;
    }
    // The result is Path_Delete's own answer, so 0 can also mean that an existing path was not
    // deleted.
    RValue_SetReal(&result, Path_Delete(index) ? 1.0 : 0.0);
}

// The three reads are arguments of one call and C++ does not fix their order, so nothing may
// depend on which comes first.
void F_PathAddPoint(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args))
        path->AddPoint(QxGetFloat(args, 1), QxGetFloat(args, 2), QxGetFloat(args, 3));
}

// Takes the same three floats as F_PathAddPoint, moved up by one to make room for the leading
// point index.
void F_PathInsertPoint(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args))
        path->InsertPoint(QxGetInt32(args, 1), QxGetFloat(args, 2), QxGetFloat(args, 3), QxGetFloat(args, 4));
}

void F_PathChangePoint(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args))
        path->ChangePoint(QxGetInt32(args, 1), QxGetFloat(args, 2), QxGetFloat(args, 3), QxGetFloat(args, 4));
}

void F_PathDeletePoint(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->DeletePoint(QxGetInt32(args, 1));
}

void F_PathClearPoints(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Empties the path but keeps its slot, so an index held by a script still names it, unlike
    // after F_PathDelete.
    if (CPath* path = PathArg(args)) path->Clear();
}

void F_PathReverse(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->Reverse();
}

void F_PathMirror(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->Mirror();
}

void F_PathFlip(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->Flip();
}

void F_PathRotate(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->Rotate(QxGetFloat(args, 1));
}

void F_PathRescale(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->Rescale(QxGetFloat(args, 1), QxGetFloat(args, 2));
}

void F_PathShift(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPath* path = PathArg(args)) path->Shift(QxGetFloat(args, 1), QxGetFloat(args, 2));
}

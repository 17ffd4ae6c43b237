// Pieces of qxgame assembly text for games written in tests: pushing values, calling builtins and
// scripts, statements, code entries and try blocks, each ending in a line feed.
#pragma once

#include <string>
#include <vector>

namespace gameasm {

// Pushes one value: 'text (a string), a scoped name ("global.$m$", "self.$x$", "builtin.$async_load$"),
// else a whole number (int32).
inline std::string Push(const std::string& v) {
    if (!v.empty() && v[0] == '\'') return " push.s \"" + v.substr(1) + "\"\n conv.s.v\n";
    if (v.find('$') != std::string::npos) return " push.v " + v + "\n";
    return " push.i " + v + "\n conv.i.v\n";
}
// A call that leaves its result on the stack; the arguments go on in reverse, the first one last.
inline std::string Call(const std::string& name, const std::vector<std::string>& args = {}) {
    std::string s;
    for (auto it = args.rbegin(); it != args.rend(); ++it) s += Push(*it);
    return s + " call.i " + name + " " + std::to_string(args.size()) + "\n";
}
// A call whose arguments are whole expressions (each leaving one value), pushed last first.
inline std::string CallWith(const std::string& name, const std::vector<std::string>& expressions = {}) {
    std::string s;
    for (auto it = expressions.rbegin(); it != expressions.rend(); ++it) s += *it;
    return s + " call.i " + name + " " + std::to_string(expressions.size()) + "\n";
}
// The member key of the struct the expression gives (variable_struct_get).
inline std::string Field(const std::string& structExpression, const std::string& key) {
    return CallWith("variable_struct_get", {structExpression, Push("'" + key)});
}
// The expression's value dropped.
inline std::string Discard(const std::string& expression) {
    return expression + " popz.v\n";
}
// show_debug_message of the expression's value.
inline std::string Show(const std::string& expression) {
    return Discard(CallWith("show_debug_message", {expression}));
}
// The expression's value stored in a scoped name ("self.$sprite_index$").
inline std::string Store(const std::string& expression, const std::string& name) {
    return expression + " pop.v.v " + name + "\n";
}
// name += amount: a scoped name and a value as Push takes them.
inline std::string AddTo(const std::string& name, const std::string& amount) {
    return Store(Push(name) + Push(amount) + " add.v.v\n", name);
}
// A code entry running body.
inline std::string Code(const std::string& name, const std::string& body) {
    return ".code " + name + "\n" + body + " exit.i\n";
}
// try { body } catch (e) { handler(e) }: label names the catch (and label_end the code after it).
inline std::string TryCatch(const std::string& label, const std::string& body, const std::string& handler) {
    return " push.i -1\n conv.i.v\n push.i " + label + "\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n" + body +
           " call.i @@try_unhook@@ 0\n popz.v\n b " + label + "_end\n" + label + ":\n call.i @@try_unhook@@ 0\n" +
           " popz.v\n call.i " + handler + " 1\n popz.v\n call.i @@finish_catch@@ 0\n popz.v\n" + label + "_end:\n";
}

} // namespace gameasm

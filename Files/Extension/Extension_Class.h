// The in-memory model of a game's extensions: packages of native library files, the functions each
// file declares, and the package's options. Built from the game data's extension chunk by EXTN_Load
// (Extension_Main.h). Every text is a private copy (QxStrDup) owned by the object holding it; a
// setter frees the previous copy; a null text stays null. Main thread only.
#pragma once

#include <cstdint>

class CExtensionPackage;

// Argument and return kinds of extension functions: 1 a text, anything else a real.
constexpr int32_t EXTENSION_KIND_STRING = 1;
constexpr int32_t EXTENSION_KIND_REAL = 2;
// Argument kinds kept per function.
constexpr int32_t EXTENSION_MAX_ARGS = 16;
// The function kind whose functions bind with call kind 0 (every other kind binds with call kind 1).
constexpr int32_t EXTENSION_FUNCTION_KIND_0 = 12;

class CExtensionFunction {
public:
    CExtensionFunction();
    virtual ~CExtensionFunction();
    CExtensionFunction(const CExtensionFunction&) = delete;
    // Duplicates the three texts and copies every number field except the package.
    CExtensionFunction& operator=(const CExtensionFunction& other);

    void SetName(const char* text);
    void SetExternalName(const char* text);
    void SetSpareText(const char* text);
    const char* GetName() const { return m_pName; }
    const char* GetExternalName() const { return m_pExternalName; }
    const char* GetSpareText() const { return m_pSpareText; }

    char* m_pName = nullptr;         // the name scripts call it by
    char* m_pExternalName = nullptr; // the symbol looked up in the native library
    int32_t m_kind = 0;              // EXTENSION_FUNCTION_KIND_0 selects call kind 0, else call kind 1
    int32_t m_id = 0;                // the script-visible function identifier is 500,000 + id
    int32_t m_argCount = -1;
    int32_t m_argKinds[EXTENSION_MAX_ARGS];
    int32_t m_returnKind = EXTENSION_KIND_REAL;
    char* m_pSpareText = nullptr; // carried, never read
    CExtensionPackage* m_pPackage = nullptr;
};

// Kind of argument n: for n in 0..15 the stored kind, for any other n EXTENSION_KIND_REAL.
int32_t ExtensionFunction_GetArgType(const CExtensionFunction* function, int32_t n);
// Stores the kind of argument n for n in 0..15; any other n is ignored.
void ExtensionFunction_SetArgType(CExtensionFunction* function, int32_t n, int32_t kind);

class CExtensionFile {
public:
    CExtensionFile() = default;
    virtual ~CExtensionFile();
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;

    void SetFileName(const char* text);
    void SetInitFunction(const char* text);
    void SetFinalFunction(const char* text);
    // Clamps n to at least 0, destroys the entries from n on, and creates an empty function at every
    // new index; capacity and count become n.
    void ResizeFunctions(int32_t n);
    // Null outside 0..count-1.
    CExtensionFunction* GetFunction(int32_t i) const;

    char* m_pFileName = nullptr;
    int32_t m_kind = 0; // carried, not interpreted
    char* m_pInitFunction = nullptr;
    char* m_pFinalFunction = nullptr;
    int32_t m_functionCapacity = 0;
    CExtensionFunction** m_ppFunctions = nullptr;
    int32_t m_functionCount = 0;
};

// Option kinds.
constexpr int32_t EXTENSION_OPTION_BOOL = 0;
constexpr int32_t EXTENSION_OPTION_REAL = 1;
constexpr int32_t EXTENSION_OPTION_STRING = 2;

class CExtensionOption {
public:
    CExtensionOption() = default;
    virtual ~CExtensionOption();
    CExtensionOption(const CExtensionOption&) = delete;
    CExtensionOption& operator=(const CExtensionOption&) = delete;

    void SetName(const char* text);
    void SetValue(const char* text);

    char* m_pName = nullptr;
    char* m_pValue = nullptr; // base64 text as stored in the game data
    int32_t m_kind = 0;       // EXTENSION_OPTION_*; other values are kept and read as nothing
};

class CExtensionPackage {
public:
    // Empty, with the internal name "temp" followed by a random number below 999.
    CExtensionPackage();
    virtual ~CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;

    void SetName(const char* text);
    void SetVersion(const char* text);
    void SetInternalName(const char* text);
    void SetAdditionalText(const char* text);
    // Like CExtensionFile::ResizeFunctions.
    void ResizeFiles(int32_t n);
    void ResizeOptions(int32_t n);
    CExtensionFile* GetFile(int32_t i) const;
    CExtensionOption* GetOption(int32_t i) const;

    char* m_pName = nullptr;
    char* m_pVersion = nullptr;
    char* m_pInternalName = nullptr; // packages named "QuonGames" are never bound
    char* m_pAdditionalText = nullptr;
    int32_t m_fileCapacity = 0;
    CExtensionFile** m_ppFiles = nullptr;
    int32_t m_fileCount = 0;
    int32_t m_optionCapacity = 0;
    CExtensionOption** m_ppOptions = nullptr;
    int32_t m_optionCount = 0;
};

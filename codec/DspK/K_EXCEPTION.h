#pragma once
// The engine's precondition failures. A failed check throws a
// K_ASSERT_EXCEPTION; Report writes its texts to the debugger output (the
// platform trace sink). Each exception carries the texts of its own raise, so
// raises on two threads never mix their reports.
#include <cstdint>

class K_EXCEPTION {
public:
    // Longest text kept; longer texts are cut.
    static constexpr int kMaxText = 2047;

    explicit K_EXCEPTION(const char* message);
    virtual ~K_EXCEPTION();
    // Writes the message to the debugger output.
    virtual void Report() const;

    const char* Message() const { return m_szMessage; }

protected:
    static void CopyText(char (&to)[kMaxText + 1], const char* from);

private:
    char m_szMessage[kMaxText + 1];
};

class K_ASSERT_EXCEPTION : public K_EXCEPTION {
public:
    // Null texts count as empty.
    K_ASSERT_EXCEPTION(const char* message, const char* expression, const char* file, int32_t line);

    // Writes "Assertion '<expression>' failed\n", then
    // " -> File '<file>', line <line>.\n", then the message.
    void Report() const override;

    const char* Expression() const { return m_szExpression; }
    const char* File() const { return m_szFile; }
    int32_t Line() const { return m_nLine; }

private:
    char m_szExpression[kMaxText + 1];
    char m_szFile[kMaxText + 1];
    int32_t m_nLine;
};

// Throws a K_ASSERT_EXCEPTION built from the texts; every engine check passes
// a null message.
[[noreturn]] void RaiseAssert(const char* expression, const char* file, int32_t line, const char* message);

// The engine's source units, as its failure texts name them.
inline constexpr const char* kDspFileBits = "DspK\\src\\bits_c";
inline constexpr const char* kDspFileQuant = "DspK\\src\\quant_c";
inline constexpr const char* kDspFileImg = "DspK\\src\\img_c";
inline constexpr const char* kDspFileMb = "DspK\\src\\mb_c";

// An owned 8-bit name built from a pattern whose first "%1" and first "%2" are replaced by
// strings or numbers (numbers written as "%ld"). The names of the simulated-reader link's pipe
// and events are built with it.
#pragma once

namespace cardcomm {

class AsciiName {
public:
    AsciiName(const char* pattern);
    AsciiName(const char* pattern, const char* first);
    AsciiName(const char* pattern, long first);
    AsciiName(const char* pattern, const char* first, const char* second);
    AsciiName(const char* pattern, const char* first, long second);
    AsciiName(const char* pattern, long first, const char* second);
    AsciiName(const char* pattern, long first, long second);
    AsciiName(const AsciiName& other);
    AsciiName& operator=(const AsciiName& other);
    virtual ~AsciiName();

    // The zero-terminated text, or null.
    const char* Text() const { return text_; }

private:
    void Build(const char* pattern, const char* first, const char* second);
    char* text_ = nullptr;
};

}  // namespace cardcomm

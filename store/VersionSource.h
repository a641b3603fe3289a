#pragma once
#include <optional>
#include <string>

// Where the record file checker reads the product version of an installed
// program file. Program files here are ELF files, which carry no version
// resource, so the default source knows none; a packaging step or a test
// can install another.
class IVersionSource {
public:
    virtual ~IVersionSource() = default;
    // The file's product version as its resource spells it ("1, 0, 2, 15"),
    // or nullopt when the file carries none.
    virtual std::optional<std::string> ProductVersion(const std::string& path) = 0;
};

// Knows no version: every file reads "0000.0000.0000.0000".
class NoVersionSource : public IVersionSource {
public:
    std::optional<std::string> ProductVersion(const std::string&) override { return std::nullopt; }
};

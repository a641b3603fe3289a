#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address/DirectorySettings.h"

struct st_mysql;

// One connection to the directory database through the MySQL client
// library. Statements are prepared on the server and every value is bound as
// a parameter, so no value can change what a statement does.
class DirectoryDatabase {
public:
    // A column's text, or nothing for NULL.
    using Row = std::vector<std::optional<std::string>>;

    explicit DirectoryDatabase(const DirectorySettings& settings);
    ~DirectoryDatabase();
    DirectoryDatabase(const DirectoryDatabase&) = delete;
    DirectoryDatabase& operator=(const DirectoryDatabase&) = delete;

    // Connects with the settings' account and time-outs. False on any failure.
    bool Open();
    // Runs one statement with its text parameters. `rows` (may be null)
    // receives the rows of a statement that has a result. False on any error.
    bool Run(const char* statement, std::initializer_list<std::string_view> parameters,
             std::vector<Row>* rows = nullptr);

private:
    void Fail(const char* what, const char* error);

    const DirectorySettings& m_settings;
    st_mysql* m_mysql = nullptr;
};

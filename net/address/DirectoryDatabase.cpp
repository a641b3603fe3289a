/*
 * Holds one MySQL connection and runs prepared statements on it. Open builds the handle, sets the
 * time-outs and TLS options on it and then connects. Run needs that handle and takes one statement
 * from preparation to its last row, passing text in and out. Failures come back as false, and
 * those for which the client library has a text are mostly traced through Fail first. The handle
 * lives from Open to the destructor, while statements and result metadata last for one Run.
 */
#include "net/address/DirectoryDatabase.h"

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Sinks.h"

namespace {

// Threads that arrive during the first call wait in call_once until the set-up has finished, so
// none reaches mysql_init too early. The matching clean-up is registered once, for process exit,
// and not tied to a connection, because other connections may still be in use when one closes.
void InitialiseLibrary()
{
    // The library's set-up is not thread-safe on its own; connections may be
    // opened from several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        mysql_library_init(0, nullptr, nullptr);
        std::atexit([] { mysql_library_end(); });
    });
}

// Lets a unique_ptr own the statement, so that each early return in Run also closes it on the
// server.
struct StatementCloser {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};

struct ResultFreer {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};

} // namespace

// Only a reference to the settings is kept, so the caller's object must outlive this one. Nothing
// is connected until Open.
DirectoryDatabase::DirectoryDatabase(const DirectorySettings& settings) : m_settings(settings) {}

DirectoryDatabase::~DirectoryDatabase()
{
    if (m_mysql)
        mysql_close(m_mysql);
}

void DirectoryDatabase::Fail(const char* what, const char* error)
{
    // The client library's texts name the account and the statement, never
    // the password or a bound value.
    platform::Trace("\nBeacon : %s failed (%s).", what, error ? error : "");
}

bool DirectoryDatabase::Open()
{
    // Either one is enough: a socket without a host is a valid local set-up.
    if (m_settings.host.empty() && m_settings.socket.empty()) {
        platform::TraceText("\nBeacon : no directory host is set.");
        return false;
    }
    InitialiseLibrary();
    m_mysql = mysql_init(nullptr);
    if (!m_mysql)
        return false;
    // Without time-outs a directory that does not answer would hold the
    // recorder's caller for as long as TCP keeps trying.
    const unsigned int connectTimeout = m_settings.connectTimeoutSeconds;
    const unsigned int readTimeout = m_settings.readTimeoutSeconds;
    const unsigned int writeTimeout = m_settings.writeTimeoutSeconds;
    // The options act on the coming connection attempt, so they have to be set after mysql_init
    // and before mysql_real_connect.
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m_mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    if (m_settings.tls) {
        const my_bool on = 1;
        // Enforcing makes the connection fail when the server offers no TLS, instead of going on
        // in plain text. The second option also checks the certificate against the server.
        mysql_options(m_mysql, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_options(m_mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        if (!m_settings.tlsCa.empty())
            mysql_options(m_mysql, MYSQL_OPT_SSL_CA, m_settings.tlsCa.c_str());
    }
    // A configured socket wins over host and port. The client library uses a socket path only for
    // a local host, hence the fixed "localhost" and port 0.
    const bool local = !m_settings.socket.empty();
    if (!mysql_real_connect(m_mysql, local ? "localhost" : m_settings.host.c_str(), m_settings.account.c_str(),
                            m_settings.password.c_str(), m_settings.database.c_str(), local ? 0 : m_settings.port,
                            local ? m_settings.socket.c_str() : nullptr, 0)) {
        // The error text belongs to the handle, so it is read while the handle is still open. The
        // handle stays in m_mysql and the destructor closes it.
        Fail("connect", mysql_error(m_mysql));
        return false;
    }
    return true;
}

bool DirectoryDatabase::Run(const char* statementText, std::initializer_list<std::string_view> parameters,
                            std::vector<Row>* rows)
{
    if (!m_mysql)
        return false;
    std::unique_ptr<MYSQL_STMT, StatementCloser> statement(mysql_stmt_init(m_mysql));
    if (!statement)
        return false;
    MYSQL_STMT* stmt = statement.get();
    if (mysql_stmt_prepare(stmt, statementText, std::strlen(statementText)) != 0) {
        Fail("prepare", mysql_stmt_error(stmt));
        return false;
    }
    // The library reads as many binds as the statement has placeholders, so a shorter list would
    // make it read past the end of the array.
    if (mysql_stmt_param_count(stmt) != parameters.size())
        return false;

    // Both vectors get their full size first: each bind stores a pointer into lengths, which would
    // dangle if the vector grew later.
    std::vector<MYSQL_BIND> binds(parameters.size());
    std::vector<unsigned long> lengths(parameters.size());
    std::size_t i = 0;
    for (std::string_view parameter : parameters) {
        lengths[i] = static_cast<unsigned long>(parameter.size());
        binds[i] = MYSQL_BIND{};
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        // The library only reads a parameter's buffer, so the const_cast changes nothing. The text
        // is not copied here; the caller's strings must last until the execute below. The explicit
        // length means they need no terminating zero.
        binds[i].buffer = const_cast<char*>(parameter.data());
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
        ++i;
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) {
        Fail("bind", mysql_stmt_error(stmt));
        return false;
    }
    if (mysql_stmt_execute(stmt) != 0) {
        Fail("execute", mysql_stmt_error(stmt));
        return false;
    }

    // Declared after the statement, so it is freed before the statement is closed.
    std::unique_ptr<MYSQL_RES, ResultFreer> metadata(mysql_stmt_result_metadata(stmt));
    if (!metadata)
        return true; // no result: an update or an insert
    // Must be set before the result is stored; otherwise the library does not work out max_length,
    // from which the buffers below are sized.
    const my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    if (mysql_stmt_store_result(stmt) != 0) {
        Fail("store result", mysql_stmt_error(stmt));
        return false;
    }
    const unsigned int count = mysql_num_fields(metadata.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(metadata.get());
    std::vector<std::vector<char>> buffers(count);
    std::vector<MYSQL_BIND> results(count);
    std::vector<unsigned long> resultLengths(count);
    // my_bool is a character type, so the elements are real bytes whose addresses can be bound,
    // unlike those of a vector of bool.
    std::vector<my_bool> nulls(count);
    for (unsigned int column = 0; column < count; ++column) {
        // At least 65 bytes per column: a longest value of 20 gives 65, one of 200 gives 201. The
        // bound pointers stay valid because no buffer is resized after this.
        buffers[column].resize(std::max<unsigned long>(fields[column].max_length, 64) + 1);
        results[column] = MYSQL_BIND{};
        results[column].buffer_type = MYSQL_TYPE_STRING;
        results[column].buffer = buffers[column].data();
        results[column].buffer_length = static_cast<unsigned long>(buffers[column].size());
        results[column].length = &resultLengths[column];
        results[column].is_null = &nulls[column];
    }
    if (count > 0 && mysql_stmt_bind_result(stmt, results.data()) != 0) {
        Fail("bind result", mysql_stmt_error(stmt));
        return false;
    }
    for (;;) {
        const int fetched = mysql_stmt_fetch(stmt);
        if (fetched == MYSQL_NO_DATA)
            break;
        // Truncation is no failure here: the row has arrived, and a column that did not fit is
        // read again below.
        if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) {
            Fail("fetch", mysql_stmt_error(stmt));
            return false;
        }
        Row row(count);
        for (unsigned int column = 0; column < count; ++column) {
            // The entry stays empty, which keeps NULL apart from an empty string.
            if (nulls[column])
                continue;
            // The library reports the value's full length even when it cut the value off, so
            // comparing it with the buffer size shows what is missing.
            const unsigned long length = resultLengths[column];
            if (length > buffers[column].size()) {
                // Longer than the column's longest value was said to be: read it whole.
                std::vector<char> whole(length);
                MYSQL_BIND bind{};
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = whole.data();
                bind.buffer_length = length;
                if (mysql_stmt_fetch_column(stmt, &bind, column, 0) != 0)
                    return false;
                row[column] = std::string(whole.data(), length);
            } else {
                row[column] = std::string(buffers[column].data(), length);
            }
        }
        // Rows are appended without clearing the vector, and those read before a failed fetch
        // remain in it.
        if (rows)
            rows->push_back(std::move(row));
    }
    return true;
}

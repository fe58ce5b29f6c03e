#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

// A failed database operation. The message is SQLite's own description, with the statement or
// column it concerns where that helps.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit DatabaseError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class Statement;

// One SQLite connection, owned for its whole life. Every value reaches SQL through a prepared,
// parameterised Statement; the only text run as-is is SQL written in this code (schema, pragmas).
//
// A file database is opened in WAL mode, so a reader never blocks the writer and a process killed
// between writes leaves every committed transaction in place. The collation "localized_nocase"
// (the user's locale, case ignored; see base/Collation) is registered on every connection for
// ORDER BY clauses; it is never part of the schema, so other tools can still read the file.
//
// The connection is opened serialized, but the store uses it from the main thread only.
class Database {
public:
    // Opens (creating it if needed) the database file at `path`. Throws DatabaseError.
    static Database openFile(const QString& path);
    // A private database that lives in memory and vanishes with the connection.
    static Database openInMemory();

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs SQL that takes no values (schema statements, pragmas); several statements may be given.
    void execute(const QString& sql);
    Statement prepare(const QString& sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;
    bool inTransaction() const;

    sqlite3* handle() const { return m_db; }

private:
    explicit Database(sqlite3* db) : m_db(db) {}
    static Database open(const QString& name, int flags);

    sqlite3* m_db = nullptr;
};

// A prepared statement. Parameters are numbered from 1 ("?") or named (":name"); columns of a
// result row are read by their name. Reads throw DatabaseError when a value cannot become the
// asked type, for example a NULL where a value is required.
//
//   Statement s = db.prepare("SELECT id FROM note WHERE updatedAt >= ?");
//   s.bind(1, since);
//   while (s.next()) ids << s.text("id");
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const std::optional<QString>& value);
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, qint64(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    Statement& bindNull(int index);
    // Named parameters (":id"). Throws when the statement has no such parameter.
    template<typename T>
    Statement& bind(const char* name, const T& value) { return bind(parameterIndex(name), value); }
    int parameterIndex(const char* name) const;

    // Steps to the next result row: true when there is one, false when the statement is done.
    bool next();
    // Steps a statement that returns no rows to its end.
    void run();
    // Makes the statement ready to run again with new values.
    void reset();

    bool isNull(const char* column) const;
    QString text(const char* column) const;
    std::optional<QString> optionalText(const char* column) const;
    qint64 integer(const char* column) const;
    double real(const char* column) const;
    bool boolean(const char* column) const { return integer(column) != 0; }
    // A point in time stored as database time text (base/TimeText).
    double time(const char* column) const;
    // The first column of the current row, whatever its name (for aggregates).
    qint64 integerAt(int index) const;
    double realAt(int index) const;
    QString textAt(int index) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    int column(const char* name) const;
    void requireValue(int index, const char* name) const;
    void check(int code) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    mutable std::unordered_map<std::string, int> m_columns;
};

// One write transaction: begun on construction (BEGIN IMMEDIATE, so the write lock is taken at
// once) and rolled back by the destructor unless commit() was called. Nested use is an error.
class Transaction {
public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

// One consistent read of several statements (BEGIN DEFERRED … COMMIT).
class ReadTransaction {
public:
    explicit ReadTransaction(Database& db);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

private:
    Database& m_db;
};

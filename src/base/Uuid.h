#pragma once

#include <QString>

// Identifiers of records and of this computer: random UUIDs in their 36-character upper-case
// text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
namespace Uuid {

QString make();
// Whether `text` is a UUID in that form (hex digits in either case are accepted).
bool isValid(const QString& text);

}  // namespace Uuid

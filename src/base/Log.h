#pragma once

#include <QString>

// The few console lines Tavlo writes, each prefixed "Tavlo: ". Never pass secrets.
namespace Log {
void line(const QString& message);
}

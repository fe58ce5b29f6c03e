// main() of the desktop integration tests: a QApplication on the X display the test script
// started (the clipboard and the test windows need one), and GoogleTest.
//
// The tests of this program share one X server, one clipboard and one sound server, and ctest
// runs each test as a process of its own, possibly two at once: a lock on the display keeps them
// one after another.

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
    // Our windows expose themselves to AT-SPI whatever the session says, so that the
    // accessibility tests read them.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

    int lock = -1;
    if (!display.isEmpty()) {
        QByteArray name = display;
        name.replace(':', '_').replace('/', '_');
        const QByteArray path = QDir::tempPath().toLocal8Bit() + "/tavlo-desktop-tests" + name + ".lock";
        lock = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
    }

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (lock >= 0)
        ::close(lock);
    return result;
}

// SPDX-License-Identifier: MIT
#include "nuvtestmain.h"

#include <GlobalStyle.h>

#include <QLabel>
#include <QPainter>

namespace {

// A custom widget as the application writes them (with its own meta-object):
// without the call in its paint event, style-sheet backgrounds are not drawn
// for it.
class Panel : public QWidget {
    Q_OBJECT
public:
    // Read at paint time, so a test has to set it before the widget is grabbed.
    bool styled = true;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!styled)
            return;
        QPainter painter(this);
        GlobalStyle::getInstance().applyWidgetPainter(&painter, this);
    }
};

// The first rule matches only a label whose property is exactly "alert", the second only a widget
// named "panel". Border and background have different colours so that one pixel of each tells them
// apart.
const QString kSheet
    = QStringLiteral("QLabel[PropertyStyle_OrvantaCam=\"alert\"] { color: #ff0000; }"
                     "QWidget#panel { background-color: #00ff00; border: 2px solid #0000ff; }");

} // namespace

class TestGlobalStyle : public QObject {
    Q_OBJECT
private slots:
    // The sheet belongs to the whole application and so reaches every widget of this class's
    // tests; cleanupTestCase() takes it away again.
    void initTestCase() { qApp->setStyleSheet(kSheet); }
    void cleanupTestCase() { qApp->setStyleSheet(QString()); }

    // Rules selecting on the property take effect at once only with repolish.
    void applyCurrentStyle_data()
    {
        QTest::addColumn<bool>("repolish");
        QTest::newRow("repolished") << true;
        QTest::newRow("not repolished") << false;
    }
    void applyCurrentStyle()
    {
        QFETCH(bool, repolish);
        QLabel label(QStringLiteral("text"));
        label.show();
        // Once shown, the label has been polished and the sheet evaluated without the property.
        // Only then does the unrepolished row prove that setting the property alone changes no
        // colour.
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        const QColor before = label.palette().color(QPalette::WindowText);
        QVERIFY(before != QColor(Qt::red));

        GlobalStyle::getInstance().applyCurrentStyle(&label, QStringLiteral("alert"), repolish);
        QCOMPARE(label.property("PropertyStyle_OrvantaCam").toString(), QStringLiteral("alert"));
        // The property is set in both rows, but only the repolished label turns red; the other
        // keeps the colour read before the call.
        QCOMPARE(label.palette().color(QPalette::WindowText), repolish ? QColor(Qt::red) : before);
    }

    void applyCurrentFontSize()
    {
        QWidget widget;
        // Family and slant both differ from what is expected later, so a font derived from the
        // widget's own would show up in either check.
        QFont other(QStringLiteral("Courier"));
        other.setItalic(true);
        widget.setFont(other);
        GlobalStyle::getInstance().applyCurrentFontSize(&widget, 18, QFont::Bold);
        // Built from the application font, not from the widget's own.
        QCOMPARE(widget.font().family(), QApplication::font().family());
        QCOMPARE(widget.font().pixelSize(), 18);
        QCOMPARE(widget.font().weight(), int(QFont::Bold));
        QVERIFY(!widget.font().italic());
    }

    void applyWidgetPainter_data()
    {
        QTest::addColumn<bool>("styled");
        QTest::addColumn<QColor>("centre");
        QTest::addColumn<QColor>("edge");
        QTest::newRow("draws sheet background and border")
            << true << QColor(0, 255, 0) << QColor(0, 0, 255);
        // An invalid colour stands for "the window's own colour", which is filled in where the
        // pixels are compared.
        QTest::newRow("nothing without the call") << false << QColor() << QColor();
    }
    void applyWidgetPainter()
    {
        QFETCH(bool, styled);
        QFETCH(QColor, centre);
        QFETCH(QColor, edge);
        // A child: Qt draws the sheet background of windows by itself.
        QWidget window;
        window.resize(60, 50);
        Panel *panel = new Panel;
        panel->setParent(&window);
        panel->setObjectName(QStringLiteral("panel"));
        panel->styled = styled;
        panel->setGeometry(10, 10, 40, 30);
        // grab() renders the window and its child into a pixmap, so the window need not be shown.
        const QImage image = window.grab().toImage();
        const QColor plain = window.palette().color(QPalette::Window);
        // The panel covers x 10 to 49 and y 10 to 39. Its middle is at 10 + 20 and 10 + 15, thus
        // (30, 25), while x = 10 is its first column and lies within the 2 pixel border.
        QCOMPARE(image.pixelColor(30, 25), centre.isValid() ? centre : plain);
        QCOMPARE(image.pixelColor(10, 25), edge.isValid() ? edge : plain);
    }

    void nullWidgetsAreIgnored()
    {
        // The three calls with null have no result to compare; they pass by returning. The last
        // call uses a real widget and must leave its font alone.
        GlobalStyle &style = GlobalStyle::getInstance();
        style.applyCurrentStyle(nullptr, QStringLiteral("alert"), true);
        style.applyCurrentFontSize(nullptr, 12, QFont::Normal);
        style.applyWidgetPainter(nullptr, nullptr);
        QWidget widget;
        const QFont font = widget.font();
        style.disableOsFocusEffect(&widget);
        QCOMPARE(widget.font(), font);
    }
};

NUV_TEST_MAIN(TestGlobalStyle)
#include "tst_globalstyle.moc"

// The page building blocks' geometry: column width and centring, insets and gaps, the
// section divider, indents, the info row's label column and the capture button's eliding.

#include "capture_button.h"
#include "divider.h"
#include "info_row.h"
#include "labeled_setting.h"
#include "page_shell.h"
#include "section_card.h"
#include "setting_subgroup.h"
#include "test_env.h"
#include "theme.h"
#include "theme_label.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTest>

using namespace tallybird;

namespace {

// `w`'s rectangle in `ancestor`'s coordinates.
QRect rectIn(const QWidget *w, const QWidget *ancestor)
{
    // mapTo() climbs the parent chain, so `ancestor` must really contain `w`. The size is the
    // widget's own and is not affected by the mapping.
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

// The box has no parent yet. Its fixed size lets a layout move it but not stretch it, so a test
// can read the layout's choice from the position.
QWidget *fixedBox(int w, int h)
{
    auto *box = new QWidget;
    box->setFixedSize(w, h);
    return box;
}

// A section of a given height that takes whatever width it is given.
QWidget *section(int h)
{
    auto *box = new QWidget;
    box->setFixedHeight(h);
    // A plain QWidget has no size hint, so the height comes from the fixed height above and the
    // width from whatever the layout has to give.
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// Positions are read after this call, once the window is up and its layouts have run. A failed
// QVERIFY here marks the test as failed but returns from this helper alone, so the caller's
// remaining checks still run.
void settle(QWidget &w)
{
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Delivers the resize and layout events still queued after the expose, so that nested layouts
    // have their final geometry.
    QApplication::processEvents();
}

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order declared. A `_data` slot fills
// the table for the test of the same name, which runs once per row.
class PageBlocksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateEnvironment();
        // The colour checks compare with whatever scheme is current, so one mode is fixed here for
        // all the tests.
        Theme::instance().setMode(Theme::Mode::light, false);
    }

    void pageShellColumn_data();
    void pageShellColumn();
    void pageShellGaps_data();
    void pageShellGaps();
    void sectionCardLayout_data();
    void sectionCardLayout();
    void labeledSettingLayout();
    void settingSubgroup_data();
    void settingSubgroup();
    void infoRowKeepsLabelColumnAndWrapsValue();
    void captureButtonElidesAndKeepsSize();
};

void PageBlocksTest::pageShellColumn_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("columnX");
    QTest::addColumn<int>("columnWidth");
    // The spare width is split evenly: (1400 - 1120) / 2 = 140 on each side.
    QTest::newRow("wider than 1120: centred with margins") << 1400 << 140 << 1120;
    // The boundary: the column has reached its full width and no margin is left.
    QTest::newRow("exactly 1120") << 1120 << 0 << 1120;
    QTest::newRow("narrow: full width") << 420 << 0 << 420;
}

void PageBlocksTest::pageShellColumn()
{
    QFETCH(int, windowWidth);
    QFETCH(int, columnX);
    QFETCH(int, columnWidth);

    PageShell shell({section(40)});
    shell.resize(windowWidth, 500);
    settle(shell);

    // The section is 40 px high, yet the column is expected to fill all 500 px of the window.
    QCOMPARE(shell.column()->geometry(), QRect(columnX, 0, columnWidth, 500));
    // Relies on the first item of the content layout being the section itself, with no spacer or
    // wrapper before it.
    const QRect first = rectIn(shell.content()->layout()->itemAt(0)->widget(), shell.content());
    QCOMPARE(first.topLeft(), QPoint(PageShell::kInset, PageShell::kInset));
    // The inset applies on both sides, so at a 420 px window the section gets 420 - 2 * kInset.
    QCOMPARE(first.width(), columnWidth - 2 * PageShell::kInset);
    // Painted with the scheme's surface colour.
    QCOMPARE(shell.grab().toImage().pixelColor(2, 480), Theme::instance().scheme().surface);
}

void PageBlocksTest::pageShellGaps_data()
{
    QTest::addColumn<int>("sections");
    QTest::newRow("single section: no gap") << 1;
    QTest::newRow("three sections") << 3;
    // With no sections the content is expected to be just the top and bottom insets.
    QTest::newRow("none: empty scroll area") << 0;
}

void PageBlocksTest::pageShellGaps()
{
    QFETCH(int, sections);
    QList<QWidget *> boxes;
    // The heights differ (30, 40, 50 for three sections), so sections placed in the wrong order
    // would give wrong tops.
    for (int i = 0; i < sections; ++i)
        boxes << section(30 + 10 * i);
    PageShell shell(boxes);
    shell.resize(600, 800);
    settle(shell);

    int expectedTop = PageShell::kInset;
    // For three sections the expected tops are kInset, then kInset + 30 + kSectionGap, then kInset
    // + 70 + 2 * kSectionGap.
    for (QWidget *box : boxes) {
        QCOMPARE(rectIn(box, shell.content()).top(), expectedTop);
        expectedTop += box->height() + PageShell::kSectionGap;
    }
    // Content height: the sections, the gaps between them and the insets, nothing more.
    int total = 2 * PageShell::kInset;
    for (QWidget *box : boxes)
        total += box->height();
    // A gap lies between two sections, so three sections have two. qMax() keeps the count at 0
    // instead of -1 when there are none.
    total += qMax(0, sections - 1) * PageShell::kSectionGap;
    // The size hint is compared, not the actual height, because the content may be stretched to
    // fill the 800 px window.
    QCOMPARE(shell.content()->sizeHint().height(), total);
}

void PageBlocksTest::sectionCardLayout_data()
{
    QTest::addColumn<bool>("withTrailing");
    QTest::newRow("without trailing element") << false;
    QTest::newRow("with trailing element") << true;
}

void PageBlocksTest::sectionCardLayout()
{
    QFETCH(bool, withTrailing);
    QWidget *body = section(20);
    QWidget *trailing = withTrailing ? fixedBox(18, 18) : nullptr;
    SectionCard card(QStringLiteral("Sync"), QStringLiteral("Where your history goes."), {body},
                     trailing);
    // The card gets exactly the height its texts need at 500 px. Spare height could otherwise be
    // spread between the parts and upset the gap checks.
    card.resize(500, card.heightForWidth(500));
    settle(card);

    const QRect title = rectIn(card.titleLabel(), &card);
    const QRect subtitle = rectIn(card.subtitleLabel(), &card);
    const QRect divider = rectIn(card.divider(), &card);
    QCOMPARE(title.top(), 0);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a title at top 0 and 20
    // px high has bottom 19, and the next free row is 20. The same holds for right().
    QCOMPARE(subtitle.top(), title.bottom() + 1 + SectionCard::kTitleGap);
    QCOMPARE(divider.height(), 1);
    QCOMPARE(divider.left(), 0);
    QCOMPARE(divider.width(), 500);
    QCOMPARE(divider.top(), subtitle.bottom() + 1 + SectionCard::kHeaderGap);
    // The body is indented on both sides, while the divider above runs over the full width of the
    // card.
    QCOMPARE(rectIn(body, &card).topLeft(),
             QPoint(SectionCard::kBodyIndent, divider.bottom() + 1 + SectionCard::kHeaderGap));
    QCOMPARE(rectIn(body, &card).width(), 500 - 2 * SectionCard::kBodyIndent);

    if (withTrailing) {
        const QRect t = rectIn(trailing, &card);
        // 499 is the last column of a 500 px wide card, so the trailing element touches its right
        // edge.
        QCOMPARE(t.right(), 499);
        QCOMPARE(t.top(), 0); // top-aligned
        // The title label stretches up to the gap before the trailing element, however short its
        // text is.
        QCOMPARE(title.right() + 1 + SectionCard::kTrailingGap, t.left());
    } else {
        QCOMPARE(title.width(), 500); // the texts take the whole header
        QCOMPARE(subtitle.width(), 500);
    }

    // Styles: title medium weight 600 on-surface, subtitle small in on-surface-variant; the
    // divider line in outline-variant.
    QCOMPARE(card.titleLabel()->font().weight(), QFont::Weight(600));
    // This compares sizes as long as both fonts are set in pixels; pixelSize() is -1 for a font
    // set in points.
    QVERIFY(card.subtitleLabel()->font().pixelSize() < card.titleLabel()->font().pixelSize());
    QCOMPARE(card.subtitleLabel()->palette().color(QPalette::WindowText),
             Theme::instance().scheme().onSurfaceVariant);
    // The line is one pixel high, so its top row is the row to sample. The image is in device
    // pixels, and these widget coordinates match it at a scale factor of 1.
    QCOMPARE(card.grab().toImage().pixelColor(250, divider.top()),
             Theme::instance().scheme().outlineVariant);
}

void PageBlocksTest::labeledSettingLayout()
{
    auto *control = new QPushButton(QStringLiteral("Connect"));
    LabeledSetting setting(QStringLiteral("Interval"),
                           QStringLiteral("How often this device syncs with the cloud."), control);
    // The height depends on how the description wraps at this width, so the widget is asked for
    // it.
    setting.resize(400, setting.heightForWidth(400));
    settle(setting);

    const QRect title = rectIn(setting.titleLabel(), &setting);
    const QRect description = rectIn(setting.descriptionLabel(), &setting);
    const QRect c = rectIn(control, &setting);
    QCOMPARE(title.left(), LabeledSetting::kIndent);
    QCOMPARE(title.width(), 400 - 2 * LabeledSetting::kIndent);
    QCOMPARE(description.top(), title.bottom() + 1 + LabeledSetting::kTitleGap);
    QCOMPARE(c.top(), description.bottom() + 1 + LabeledSetting::kControlGap);
    QCOMPARE(c.left(), LabeledSetting::kIndent);
    QCOMPARE(c.width(), control->sizeHint().width()); // natural width, not stretched
}

void PageBlocksTest::settingSubgroup_data()
{
    QTest::addColumn<QString>("description");
    QTest::newRow("title only") << QString();
    QTest::newRow("with description") << QStringLiteral("Keys that work inside the list.");
}

void PageBlocksTest::settingSubgroup()
{
    QFETCH(QString, description);
    SettingSubgroup group(QStringLiteral("List shortcuts"), description);
    // heightForWidth() is -1 when nothing in the group depends on its width; the size hint gives
    // the height then.
    group.resize(400, group.heightForWidth(400) > 0 ? group.heightForWidth(400)
                                                    : group.sizeHint().height());
    settle(group);

    const QRect title = rectIn(group.titleLabel(), &group);
    QCOMPARE(title.top(), 0);
    QCOMPARE(group.titleLabel()->font().weight(), QFont::Weight(600));
    // Follows the lower edge of the last text, whichever label that is, for the height check at
    // the end.
    int bottom = title.bottom();
    if (description.isEmpty()) {
        // An empty description creates no label at all, so the accessor answers null and must be
        // checked before use.
        QVERIFY(!group.descriptionLabel());
    } else {
        QVERIFY(group.descriptionLabel());
        const QRect d = rectIn(group.descriptionLabel(), &group);
        QCOMPARE(d.top(), title.bottom() + 1 + SettingSubgroup::kDescriptionGap);
        QCOMPARE(group.descriptionLabel()->palette().color(QPalette::WindowText),
                 Theme::instance().scheme().onSurfaceVariant);
        bottom = d.bottom();
    }
    // The group was given just its preferred height, so kBottomGap is all that may remain below
    // the last text.
    QCOMPARE(group.height(), bottom + 1 + SettingSubgroup::kBottomGap);
}

void PageBlocksTest::infoRowKeepsLabelColumnAndWrapsValue()
{
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    // Without margins and spacing each row spans the full 360 px of the column.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *shortRow = new InfoRow(QStringLiteral("Version"), QStringLiteral("1.2.3 (45)"));
    auto *longRow = new InfoRow(QStringLiteral("Executable"),
                                QStringLiteral("/opt/tallybird/a/rather/long/installation/path/"
                                               "that/cannot/fit/on/one/line/bin/tallybird"));
    layout->addWidget(shortRow);
    layout->addWidget(longRow);
    column.resize(360, column.sizeHint().height());
    // A wrapped value can need more height than the size hint gave, so the height is asked for
    // again at the final width, with the size hint as the fallback for -1.
    column.resize(360, column.heightForWidth(360) > 0 ? column.heightForWidth(360)
                                                        : column.sizeHint().height());
    settle(column);

    for (InfoRow *row : {shortRow, longRow}) {
        const QRect label = rectIn(row->labelLabel(), row);
        const QRect value = rectIn(row->valueLabel(), row);
        QCOMPARE(label.topLeft(), QPoint(0, InfoRow::kVerticalPadding));
        QCOMPARE(label.width(), InfoRow::kLabelWidth);
        QCOMPARE(value.left(), InfoRow::kLabelWidth + InfoRow::kGap);
        QCOMPARE(value.top(), InfoRow::kVerticalPadding);
        // The value takes all the width left after the label column and the gap, up to the row's
        // last pixel.
        QCOMPARE(value.right(), row->width() - 1);
        QVERIFY(row->valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // The long value wraps onto more lines; the label column does not move.
    const int lineHeight = QFontMetrics(longRow->valueLabel()->font()).height();
    // Where the path breaks depends on the font, so the check asks for at least two lines, not an
    // exact number. On failure the measured height is printed.
    QVERIFY2(longRow->valueLabel()->height() >= 2 * lineHeight,
             qPrintable(QString::number(longRow->valueLabel()->height())));
    QCOMPARE(rectIn(shortRow->valueLabel(), &column).left(),
             rectIn(longRow->valueLabel(), &column).left());
}

void PageBlocksTest::captureButtonElidesAndKeepsSize()
{
    int pressed = 0;
    CaptureButton button(QStringLiteral("Ctrl + Shift + Alt + Meta + PageDown"), false, QIcon());
    QObject::connect(&button, &QAbstractButton::clicked, [&pressed] { ++pressed; });
    const QSize hint = button.sizeHint();
    // The icon passed above is empty, yet its size still counts: the content is as high as the
    // taller of the icon and one text line, with padding above and below.
    QCOMPARE(hint.height(),
             2 * CaptureButton::kPadding +
                 qMax(CaptureButton::kIconSize, QFontMetrics(button.font()).height()));

    button.setCapturing(true);
    QCOMPARE(button.sizeHint(), hint); // only colours change
    QCOMPARE(button.borderWidth(), 1.6);
    QCOMPARE(button.borderColor(), Theme::instance().scheme().outline);
    QCOMPARE(button.backgroundColor(), Theme::instance().scheme().surfaceContainerHigh);
    button.setCapturing(false);
    QCOMPARE(button.borderWidth(), 1.0);
    QCOMPARE(button.borderColor(), Theme::instance().scheme().outlineVariant);
    QCOMPARE(button.backgroundColor(), Theme::instance().scheme().surface);

    button.resize(140, hint.height());
    settle(button);
    // U+2026 is the ellipsis. At 140 px the shortcut does not fit, and its end is what gets cut.
    QVERIFY(button.displayedLabel().endsWith(QChar(0x2026)));
    QVERIFY(button.displayedLabel().size() < button.text().size());
    // The shown label follows the current width, so at the hinted size the full text must come
    // back.
    button.resize(hint);
    QCOMPARE(button.displayedLabel(), button.text());

    // Sends a press and a release through the button's own mouse handling, which must add up to
    // one click.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(pressed, 1);
}

// QTEST_MAIN creates the QApplication that widgets need. The .moc include follows because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(PageBlocksTest)
#include "tst_page_blocks.moc"

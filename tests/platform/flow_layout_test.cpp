// The wrapping row of controls: what does not fit starts a new row at the left, the height for
// a width is the height the controls are placed in, and hidden controls take no place.
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/flow_layout.h"

namespace quorrin {
namespace {

class FlowLayoutTest : public ::testing::Test {
protected:
    FlowLayoutTest() {
        flow->setContentsMargins(4, 4, 4, 4);
        flow->setSpacing(10);
        for (const int width : {100, 80, 60}) {
            auto* button = new QPushButton(&window);
            button->setFixedSize(width, 30);
            buttons.push_back(button);
            flow->addWidget(button);
        }
    }

    // The window at `width`, laid out, as tall as the flow needs.
    void lay_out_at(int width) {
        window.resize(width, flow->heightForWidth(width));
        flow->setGeometry(window.rect());
    }

    QWidget window;
    FlowLayout* flow = new FlowLayout(&window);
    std::vector<QPushButton*> buttons;
};

TEST_F(FlowLayoutTest, ControlsThatDoNotFitStartANewRowAtTheLeft) {
    struct Case {
        int width;
        std::vector<QPoint> places;  // of the three buttons
        int height;
    };
    // 4 + 100 + 10 + 80 + 10 + 60 + 4 = 268 is one row; one pixel less moves the third down.
    const Case cases[] = {
        {268, {{4, 4}, {114, 4}, {204, 4}}, 38},
        {267, {{4, 4}, {114, 4}, {4, 44}}, 78},
        {150, {{4, 4}, {4, 44}, {4, 84}}, 118},
        // Narrower than one control: each still gets its own row at its whole width.
        {50, {{4, 4}, {4, 44}, {4, 84}}, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        lay_out_at(c.width);
        EXPECT_EQ(flow->heightForWidth(c.width), c.height);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->geometry(), QRect(c.places[i], buttons[i]->size())) << i;
        }
    }
    EXPECT_EQ(flow->sizeHint(), QSize(268, 38));
    EXPECT_EQ(flow->minimumSize(), QSize(108, 38));
}

TEST_F(FlowLayoutTest, AHiddenControlLeavesNoGap) {
    buttons[1]->hide();
    lay_out_at(200);
    EXPECT_EQ(buttons[2]->pos(), QPoint(114, 4));
    EXPECT_EQ(flow->heightForWidth(200), 38);
    EXPECT_EQ(flow->sizeHint().width(), 4 + 100 + 10 + 60 + 4);
}

// In a column, the rows below the flow move down as it wraps.
TEST_F(FlowLayoutTest, AColumnGivesTheFlowItsHeightForTheWidth) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new FlowLayout;
    row->setSpacing(10);
    for (const int width : {100, 80}) {
        auto* button = new QPushButton(&column);
        button->setFixedSize(width, 30);
        row->addWidget(button);
    }
    layout->addLayout(row);
    auto* below = new QPushButton(&column);
    below->setFixedHeight(20);
    layout->addWidget(below);
    layout->addStretch(1);
    for (const auto& [width, top] : {std::pair{190, 30}, std::pair{150, 70}}) {
        column.resize(width, 200);
        layout->activate();
        layout->setGeometry(column.rect());
        EXPECT_EQ(below->y(), top) << width;
    }
}

}  // namespace
}  // namespace quorrin

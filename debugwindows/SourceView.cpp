/*
 * Shows a program's listing as coloured text, beside columns of line numbers and breakpoint marks
 * that scroll with it as one. The methods that show a place first let the debugger locate it, then
 * DrawListing turns the debugger's records into text rows, and last the cursor is placed and the
 * scroll area moved. listing_ and lineCount_ describe the rows on display; shownLocation_ tells
 * whether they must be rebuilt. Without a current debugger the methods empty the window or do
 * nothing. SetCompanions has to run before anything is drawn, because the sibling views are used
 * unchecked.
 */
#include "debugwindows/SourceView.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramInterfaces.h"
#include "debugwindows/BreakpointColumn.h"
#include "errors/Errors.h"
#include "guikit/UserPrompt.h"

namespace debugwindows {

namespace {

QString Latin1(const std::string& text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

// "&1 " .. "&9 ", "&A " .. "&Z " for the entries 1 to 35, nothing from 36 on.
QString Accelerator(int k) {
    if (k >= 1 && k <= 9) return QStringLiteral("&%1 ").arg(k);
    if (k >= 10 && k <= 35) return QStringLiteral("&%1 ").arg(QChar('A' + (k - 10)));
    return QString();
}

// Divides by ten until one digit is left: 1234 goes to 123, 12 and 1, which gives 4. Zero and
// negative values give 1.
int Digits(int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Appends coloured text through the view's own cursor, one insertion per run of one colour.
class ColourWriter {
public:
    explicit ColourWriter(FastTextEdit& view) : view_(view) {}
    ~ColourWriter() { Flush(); }
    // The pending text belongs to the old colour, so it is inserted before the view's colour
    // changes. colour_ starts as transparent, which no caller here passes, so the first Add sets a
    // colour too.
    void Add(const QString& text, Qt::GlobalColor colour) {
        if (colour != colour_) {
            Flush();
            colour_ = colour;
            view_.SetTextColor(colour);
        }
        pending_ += text;
    }
    // Text whose colour does not show (a line feed).
    void AddNeutral(const QString& text) { pending_ += text; }
    void Flush() {
        if (!pending_.isEmpty()) view_.InsertText(pending_);
        pending_.clear();
    }

private:
    FastTextEdit& view_;
    Qt::GlobalColor colour_ = Qt::transparent;
    QString pending_;
};

}  // namespace

// Names of up to 32 characters stay whole; longer ones are cut to 31, dots included. With j the
// first separator after position 0 and t the length of the bare file name,
// "C:\projects\cards\loyalty\src\main.c" (36 characters, j = 2, t = 6) keeps its first 3 and last
// 25 characters: "C:\...\cards\loyalty\src\main.c".
QString SourceFileMenuText(const QString& name, int k) {
    QString text = name;
    const qsizetype length = name.size();
    if (length > 32) {
        qsizetype j = length;
        for (qsizetype i = 1; i < length; ++i)
            if (name[i] == '\\' || name[i] == '/') {
                j = i;
                break;
            }
        const qsizetype last = std::max(name.lastIndexOf('\\'), name.lastIndexOf('/'));
        const qsizetype t = last < 0 ? length : length - last - 1;
        // If the root and the file name fit together, both are kept. A file name over 28
        // characters keeps only its end, which also covers a long name without separators.
        // Otherwise the whole file name is kept and the start of the path fills the rest.
        if (j + t <= 27) text = name.left(j + 1) + "..." + name.right(27 - j);
        else if (t > 28) text = "..." + name.right(28);
        else text = name.left(28 - t) + "..." + name.right(t);
    }
    return Accelerator(k) + text;
}

// A menu takes a single & as the mark of an accelerator key and shows && as one &, so a name that
// ends in & gets a second one to keep it visible.
QString ProcedureMenuText(const QString& name, int k) {
    QString text = Accelerator(k) + name;
    if (name.endsWith('&')) text += '&';
    return text;
}

VQSourceWindow::VQSourceWindow(WindowContext& context, SourceViewLinks& links, QWidget* parent)
    : FastTextEdit(context, parent), links_(links) {
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Navigated and selected like an editor's text, with a visible cursor, but never changed:
    // neither keys nor a drop or a paste by mouse reach the text.
    setReadOnly(true);
    // Must follow setReadOnly, which resets the interaction flags; the keyboard flag is what gives
    // the read-only text a movable cursor.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &VQSourceWindow::EnsureCursorVisible);
}

// The marks column gets the address of listing_ itself, not of its records, so it stays valid when
// DrawListing lets the vector grow. The number, mark and register views must not be null; only the
// area is checked before use.
void VQSourceWindow::SetCompanions(QScrollArea* area, VQLineNumberWindow* numbers, VQBreakpointWindow* marks,
                                   VQRegisterLabel* registers) {
    area_ = area;
    numbers_ = numbers;
    marks_ = marks;
    registers_ = registers;
    marks_->SetListing(&listing_);
}

dbg::Debugger* VQSourceWindow::Current() { return Context().data.CurrentDebugger(); }

int VQSourceWindow::ViewMode() {
    dbg::Debugger* d = Current();
    return d ? d->Request().viewMode.load() : dbg::vmSource;
}

void VQSourceWindow::SetMode(int mode) {
    if (dbg::Debugger* d = Current()) d->Request().viewMode = mode;
    // The P-Code action follows the mode: checked for 1, unchecked for 0 and 2 (disabled for 2).
    // Its toggled signal is the user's choice only, so it is held back here.
    if (links_.pcode) {
        const QSignalBlocker blocker(links_.pcode);
        links_.pcode->setChecked(mode == dbg::vmSourceWithPcode);
        links_.pcode->setEnabled(mode != dbg::vmPcodeOnly);
    }
}

void VQSourceWindow::Enable(QAction* action, bool on) {
    if (action) action->setEnabled(on);
}

// Rebuilds text, line numbers and marks from the debugger's current location and view mode. If the
// location code equals the one last drawn, only the marks are refreshed, and cursor and selection
// stay. Callers therefore locate the wanted address or line first and draw afterwards.
void VQSourceWindow::DrawListing() {
    dbg::Debugger* d = Current();
    if (!d) {
        ClearProgram();
        return;
    }
    const int32_t code = d->LocationCode();
    if (code == shownLocation_) {
        marks_->UpdateMarks();
        return;
    }
    shownLocation_ = code;
    const uint16_t file = d->CurrentFile();
    // The index is checked against the file list as well, since the name here and the line count
    // below are read from it.
    const bool hasFile = file != dbg::SourceFileReader::NoFile && file < d->Files().size();
    if (links_.setSourceFile) links_.setSourceFile(hasFile ? QString::fromStdString(d->Files()[file].name) : QString());

    const int mode = ViewMode();
    // The first call has no buffer and only yields the number of records; the second one fills
    // them in.
    const int n = d->FillListing(mode, nullptr, 0);
    // Growing to twice the need spares a reallocation for slightly longer listings: 300 records
    // make room for 600. The vector is therefore usually longer than the listing, and loops over
    // the rows must stop at lineCount_, not at its size.
    if (listing_.size() < size_t(n)) listing_.assign(size_t(2 * n), dbg::ListingRecord{});
    marks_->SetLineCount(n);
    d->FillListing(mode, listing_.data(), n);
    lineCount_ = n;

    setUpdatesEnabled(false);
    clear();
    const Qt::GlobalColor sourceColour = Context().data.IsTerminal() ? Qt::darkGreen : Qt::darkBlue;
    const int64_t fileLines = hasFile ? d->Files()[file].lineCount : 0;
    const int width = fileLines < 10 ? 1 : Digits(fileLines);
    QString numbers;
    {
        // Lives only in this block: its destructor inserts the last pending run, which has to be
        // in the document before the sizes are measured below.
        ColourWriter writer(*this);
        std::string text, bytes;
        char buffer[64];
        for (int i = 0; i < n; ++i) {
            const dbg::ListingRecord& r = listing_[size_t(i)];
            switch (r.kind) {
            case dbg::lkSource:
                d->ReadSourceLine(r, text);
                writer.Add(Latin1(text), sourceColour);
                std::snprintf(buffer, sizeof buffer, "%*u ", width, unsigned(r.lineNumber));
                numbers += QString::fromLatin1(buffer);
                break;
            case dbg::lkLabel:
                d->LineText(r, text);
                writer.Add(Latin1(text) + ':', Qt::black);
                break;
            case dbg::lkInstruction:
                d->Disassemble(r, bytes, text);
                if (d->UsesLongAddresses())
                    std::snprintf(buffer, sizeof buffer, "      %06lX   %-15s", static_cast<unsigned long>(r.address), bytes.c_str());
                else
                    std::snprintf(buffer, sizeof buffer, "      %04lX   %-12s", static_cast<unsigned long>(r.address), bytes.c_str());
                writer.Add(QString::fromLatin1(buffer), Qt::black);
                writer.Add(Latin1(text), Qt::darkGray);
                break;
            case dbg::lkContinuation:
                d->HexBytes(r, bytes);
                // The 13 spaces match the 6 blanks, 4 address digits and 3 blanks in front of the
                // bytes of a row with a short address.
                std::snprintf(buffer, sizeof buffer, "             %-15s", bytes.c_str());
                writer.Add(QString::fromLatin1(buffer), Qt::black);
                break;
            default:
                break;
            }
            // Both texts get a line feed per row, so a row without a source line leaves a gap in
            // the numbers and the two columns stay level. None follows the last row: an extra
            // empty block would upset the match of block number and listing index that PlaceCursor
            // and CursorLineAddress build on.
            if (i + 1 < n) {
                writer.AddNeutral(QStringLiteral("\n"));
                numbers += '\n';
            }
        }
    }
    setUpdatesEnabled(true);
    // The numbers must be set before AdjustSizes, which takes the column's width from their
    // content.
    numbers_->setPlainText(numbers);
    AdjustSizes();
    marks_->UpdateMarks();
}

int VQSourceWindow::RowHeight() const {
    // The plain-text layout may give a row more pixels than the font's line spacing (16 against
    // 15 for DejaVu Sans Mono at 10 points); the marks and the scrolling follow the rows as laid
    // out, or they drift from the text line by line.
    const QTextBlock first = document()->firstBlock();
    const int laidOut = first.isValid() ? qRound(blockBoundingRect(first).height()) : 0;
    // The result is at least 1, because LineAt and the paging keys divide by it.
    return std::max(laidOut > 0 ? laidOut : LineSpacing(), 1);
}

// Fits the views to the text just drawn. The order counts: the number column copies this view's
// new height, and the container is adjusted last, when its children have their final sizes.
void VQSourceWindow::AdjustSizes() {
    const QSize content = ContentSize();
    setMinimumWidth(content.width());
    // The whole document: every row as laid out, so that the view never scrolls by itself.
    const int rows = std::max(document()->blockCount(), 1);
    // For example, 100 rows of 16 pixels with a margin of 4 need 1600 + 8 + 1 = 1609 pixels,
    // unless ContentSize asks for more.
    setFixedHeight(std::max(content.height(), rows * RowHeight() + 2 * int(document()->documentMargin()) + 1));
    numbers_->setFixedSize(numbers_->ContentSize().width(), height());
    marks_->SetMetrics(int(document()->documentMargin()), lineCount_, RowHeight());
    if (registers_->isVisible()) {
        registers_->adjustSize();
        registers_->SetPosition();
    }
    if (area_ && area_->widget()) area_->widget()->adjustSize();
}

// Scrolls the area just far enough to show the cursor, with a margin of two cursor heights above
// and below when wide, else half a height.
void VQSourceWindow::ShowCursor(bool wide) {
    if (!area_) return;
    const QRect r = cursorRect();
    const int h = r.height();
    const int cx = r.center().x(), cy = r.center().y();
    // Near the start of a line the view's own offset is left out, so the area scrolls fully left
    // and the columns beside the text come into sight again.
    const int x = cx < h / 2 ? cx : cx + pos().x();
    area_->ensureVisible(x, cy + pos().y(), h / 2, wide ? 2 * h : h / 2);
}

void VQSourceWindow::EnsureCursorVisible() { ShowCursor(false); }

// Brings the record's row to the third row of the area. The listing must be drawn and the cursor
// placed before, as the fallback at the end goes by the cursor's position.
void VQSourceWindow::ScrollToLine(const dbg::ListingRecord& record) {
    if (!area_) return;
    area_->horizontalScrollBar()->setValue(0);
    const int spacing = RowHeight();
    const int base = pos().y() + int(document()->documentMargin());
    // For a row that is no source line, the source line whose address range holds it goes to the
    // third row instead, so the code is seen with its statement. If that pushes the cursor below
    // the visible part, EnsureCursorVisible scrolls on.
    if (record.kind != dbg::lkSource) {
        for (int i = 0; i < lineCount_; ++i) {
            const dbg::ListingRecord& r = listing_[size_t(i)];
            if (r.kind == dbg::lkSource && r.entry && r.address <= record.address && record.address <= r.lastAddress) {
                area_->verticalScrollBar()->setValue(base + i * spacing - 2 * spacing);
                EnsureCursorVisible();
                return;
            }
        }
    }
    area_->verticalScrollBar()->setValue(pos().y() + cursorRect().top() - 2 * spacing);
}

// Takes a row counted from 0, while displayLine counts from 1; a negative row becomes the first.
void VQSourceWindow::PlaceCursor(int line, bool selectLine) {
    const QTextBlock block = document()->findBlockByNumber(std::max(line, 0));
    QTextCursor cursor(block);
    if (selectLine) {
        // The selection runs backwards, from the line's end to its start, so the cursor ends up at
        // the left and showing it does not scroll a long line sideways. The length of a block
        // includes its separator, hence the 1 taken off.
        cursor.setPosition(block.position() + block.length() - 1);
        cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
    setFocus();
}

// Draws the place where the program stands and puts the cursor there. A P-Code-only view is left
// first, so source is shown whenever the address can be located with it; P-Code only is the
// fallback, and an address unknown there too raises a FatalError.
void VQSourceWindow::ShowExecutionPoint() {
    dbg::Debugger* d = Current();
    if (!d) {
        ClearProgram();
        return;
    }
    dbg::ListingRecord record;
    const bool located = Context().data.ExecutionPointVisible();
    if (located) {
        const uint32_t pc = d->GetPC();
        if (ViewMode() == dbg::vmPcodeOnly) SetMode(dbg::vmSource);
        if (d->LocateAddress(pc, ViewMode(), &record)) {
            Enable(links_.pcode, true);
        } else {
            SetMode(dbg::vmPcodeOnly);
            if (!d->LocateAddress(pc, dbg::vmPcodeOnly, &record)) throw cardcomm::FatalError("No source line found");
        }
    }
    const int32_t code = d->LocationCode();
    // Kept before DrawListing, which overwrites shownLocation_. If the listing stays the same, the
    // area moves only as far as needed; a new one is scrolled to the record.
    const int32_t previous = shownLocation_;
    DrawListing();
    // Without a visible execution point the cursor stays where it is.
    if (!located) return;
    PlaceCursor(record.displayLine - 1, false);
    if (code == previous) ShowCursor(true);
    else ScrollToLine(record);
}

// Like ShowExecutionPoint, but for a given address: its line is selected and always scrolled to,
// whether or not the listing was redrawn.
void VQSourceWindow::ShowAddress(uint32_t address) {
    dbg::Debugger* d = Current();
    if (!d) {
        ClearProgram();
        return;
    }
    if (ViewMode() == dbg::vmPcodeOnly) SetMode(dbg::vmSource);
    dbg::ListingRecord record;
    if (d->LocateAddress(address, ViewMode(), &record)) {
        DrawListing();
        Enable(links_.pcode, true);
        // This search needs the fresh listing, so it follows DrawListing. Only an exact start
        // address switches to the source line; an address inside a statement keeps its own row.
        if (record.kind != dbg::lkSource) {
            // An address at the start of a source line selects the source line.
            for (int i = 0; i < lineCount_; ++i) {
                const dbg::ListingRecord& r = listing_[size_t(i)];
                if (r.kind == dbg::lkSource && r.entry && r.address == address) {
                    record = r;
                    break;
                }
            }
        }
    } else {
        SetMode(dbg::vmPcodeOnly);
        if (!d->LocateAddress(address, dbg::vmPcodeOnly, &record)) throw cardcomm::FatalError("No source line found");
        DrawListing();
    }
    PlaceCursor(record.displayLine - 1, true);
    ScrollToLine(record);
}

// Shows a file from its first line. The two expected file errors are reported and leave the drawn
// listing as it is; any other one goes on to the caller.
void VQSourceWindow::ShowSourceFile(uint16_t fileIndex) {
    dbg::Debugger* d = Current();
    if (!d) return;
    try {
        d->LocateSourceLine(fileIndex, 1, ViewMode(), nullptr);
    } catch (const cardcomm::FileException& e) {
        if (e.code == cardcomm::feSourceNotFound) {
            guikit::Prompt().Message(guikit::PromptKind::critical, this, QString::fromLatin1(Context().data.ProgramName()),
                                     tr("Can't locate source file"));
            return;
        }
        if (e.code == cardcomm::feOutOfDate) {
            if (links_.offerRecompile) links_.offerRecompile(QString(), tr("Source file has changed. Please re-compile"));
            return;
        }
        throw;
    }
    if (ViewMode() == dbg::vmPcodeOnly) SetMode(dbg::vmSource);
    Enable(links_.pcode, true);
    DrawListing();
    moveCursor(QTextCursor::Start);
}

// Turns a height within the scrolled contents into a row: with the view at 0, a margin of 4 and
// rows of 16 pixels, y = 40 gives 36 / 16 = 2. Above the first row it is -1; there is no upper
// limit, so callers compare with lineCount_.
int VQSourceWindow::LineAt(int y) const {
    const int spacing = RowHeight();
    const int offset = y - pos().y() - int(document()->documentMargin());
    return offset < 0 ? -1 : offset / spacing;
}

// Continuation and filler rows and source lines without an entry do not count, so they cannot
// match an address by whatever range they carry.
bool VQSourceWindow::HasCodeAt(int line, uint32_t address) {
    if (line < 0 || line >= lineCount_) return false;
    const dbg::ListingRecord& r = listing_[size_t(line)];
    return r.kind != dbg::lkContinuation && r.kind != dbg::lkFiller && (r.kind != dbg::lkSource || r.entry) &&
           r.address <= address && address <= r.lastAddress;
}

// Switches between source and mixed view while keeping the user's place. If the execution point is
// among the visible rows, the view follows it. Otherwise the source line at the top is remembered
// by its number, the listing is redrawn, and the scroll position is set from the row where that
// line is now.
void VQSourceWindow::SetViewMode(bool pcode) {
    dbg::Debugger* d = Current();
    if (!d || !area_) return;
    d->Request().viewMode = pcode ? dbg::vmSourceWithPcode : dbg::vmSource;
    registers_->SetPcodeAction(links_.pcode);
    registers_->UpdateRegisters();

    const int spacing = RowHeight();
    const int base = pos().y() + int(document()->documentMargin());
    const auto lineTop = [&](int i) { return base + i * spacing; };
    const int v = area_->verticalScrollBar()->value();
    const int height = area_->viewport()->height();
    // A row counts as visible when about half of it shows. With rows of 16 pixels from 4 on and a
    // scroll value of 30, row 1 begins at 20 and its middle, 28, is already hidden, so top becomes
    // 2.
    int top = std::max(LineAt(v), 0);
    if (lineTop(top) + spacing / 2 < v) ++top;
    int bottom = LineAt(v + height - 1);
    if (bottom >= 0 && v + height - 1 < lineTop(bottom) + spacing / 2) --bottom;
    bottom = std::min(bottom, lineCount_ - 1);

    const uint32_t pc = d->GetPC();
    for (int i = top; i <= bottom; ++i) {
        if (HasCodeAt(i, pc)) {
            ShowExecutionPoint();
            return;
        }
    }

    int anchor = -1;
    uint32_t anchorLine = 0;
    if (lineCount_ > 0 && top < lineCount_) {
        int i = top;
        // Goes back to the source line that the top row belongs to. bottom moves along, so the
        // range keeps its number of rows.
        while (i > 0 && listing_[size_t(i)].kind != dbg::lkSource) {
            --i;
            --bottom;
        }
        if (listing_[size_t(i)].kind == dbg::lkSource) {
            anchor = i;
            anchorLine = listing_[size_t(i)].lineNumber;
        }
        top = i;
    }

    DrawListing();

    if (anchor >= 0) {
        for (int i = 0; i < lineCount_; ++i) {
            if (listing_[size_t(i)].kind == dbg::lkSource && listing_[size_t(i)].lineNumber == anchorLine) {
                // Row numbers differ between the two listings, so top and bottom move by the same
                // distance to the line's new row.
                bottom += i - top;
                top = i;
                break;
            }
        }
    }
    if (pcode) {
        const auto isPcode = [&](int i) { return listing_[size_t(i)].kind != dbg::lkSource; };
        bool shown = false;
        for (int i = std::max(top, 0); i < bottom && i < lineCount_; ++i) shown = shown || isPcode(i);
        // Without any code row in the visible range the switch would seem to have done nothing, so
        // the nearest code below is brought in, or else the nearest above.
        if (!shown) {
            int first = -1;
            for (int i = std::max({top, bottom, 0}); i < lineCount_; ++i)
                if (isPcode(i)) {
                    first = i;
                    break;
                }
            if (first >= 0) {
                // Moves the range until its last row is three below the first code row: with top
                // 10, bottom 30 and code at row 40, top grows by 13 to 23 and the range ends at
                // 43. Near the end it stops at the last row.
                top += first + 3 < lineCount_ ? first - bottom + 3 : lineCount_ - bottom - 1;
            } else {
                for (int i = std::min(top, lineCount_) - 1; i >= 0; --i)
                    if (isPcode(i)) {
                        top = i - 2;
                        break;
                    }
            }
        }
    }
    area_->verticalScrollBar()->setValue(lineTop(std::max(top, 0)));
}

// The code address for the cursor's row, or -1 if there is no program or the cursor is on no
// listing row.
int32_t VQSourceWindow::CursorLineAddress() {
    dbg::Debugger* d = Current();
    if (!d) return -1;
    const QTextCursor cursor = textCursor();
    if (cursor.isNull()) return -1;
    const int line = cursor.blockNumber();
    if (line < 0 || line >= lineCount_) return -1;
    return int32_t(d->FirstLineAddress(listing_[size_t(line)]));
}

// Takes the window back to its state without a program: texts, menus, actions and marks.
// LoadProgram runs it first as well, so nothing of the previous program remains when the new one
// is filled in.
void VQSourceWindow::ClearProgram() {
    registers_->SetPcodeAction(links_.pcode);
    numbers_->setPlainText(QString());
    if (links_.clearCallStack) links_.clearCallStack();
    if (links_.pcode) {
        const QSignalBlocker blocker(links_.pcode);
        links_.pcode->setChecked(false);
    }
    clear();
    registers_->hide();
    // The entries are removed too, since they carry file indexes and addresses of the old program.
    for (QAction* action : {links_.editSource, links_.sourceFile, links_.procedure}) {
        if (!action) continue;
        action->setEnabled(false);
        if (action->menu()) action->menu()->clear();
    }
    if (links_.enableRunActions) links_.enableRunActions(0);
    for (QAction* action : {links_.watches, links_.callStack, links_.localVariables, links_.pcode, links_.freeMemory})
        Enable(action, false);
    if (links_.setSourceFile) links_.setSourceFile(QString());
    marks_->SetLineCount(0);
    marks_->SetMetrics(0, 0, 0);
    lineCount_ = 0;
    // Forgets the drawn location, so that DrawListing does not take the emptied view for an
    // up-to-date one.
    shownLocation_ = 0;
    AdjustSizes();
}

// Fills both file menus with the same entries in the order .C, .A51, .S90, .H and the rest, and
// the procedure menu from the machine's first scope. For the files a.h, main.c, MAIN.C the menus
// show main.c as 1 and a.h as 2; the repeated name is dropped.
void VQSourceWindow::FillMenus(dbg::Debugger& d) {
    QMenu* editMenu = links_.editSource ? links_.editSource->menu() : nullptr;
    QMenu* fileMenu = links_.sourceFile ? links_.sourceFile->menu() : nullptr;
    if (editMenu) editMenu->clear();
    if (fileMenu) fileMenu->clear();
    const std::vector<dbg::SourceFileRecord>& files = d.Files();
    const auto pass = [](const QString& name) {
        const qsizetype dot = name.lastIndexOf('.');
        const QString extension = dot < 0 ? name : name.mid(dot);
        static const char* const order[] = {".C", ".A51", ".S90", ".H"};
        for (int p = 0; p < 4; ++p)
            if (extension.compare(QLatin1String(order[p]), Qt::CaseInsensitive) == 0) return p;
        return 4;
    };
    int k = 0;
    for (int p = 0; p < 5; ++p) {
        for (size_t i = 0; i < files.size(); ++i) {
            const QString name = QString::fromStdString(files[i].name);
            if (pass(name) != p) continue;
            bool repeated = false;
            for (size_t j = 0; j < i && !repeated; ++j)
                repeated = QString::fromStdString(files[j].name).compare(name, Qt::CaseInsensitive) == 0;
            if (repeated) continue;
            const QString text = SourceFileMenuText(name, ++k);
            // The entry passes on the index in Files(), not its menu position, which differs
            // because of the sorting.
            const int index = int(i);
            if (editMenu)
                connect(editMenu->addAction(text), &QAction::triggered, this, [this, index] {
                    if (links_.editSourceFile) links_.editSourceFile(index);
                });
            if (fileMenu)
                connect(fileMenu->addAction(text), &QAction::triggered, this, [this, index] {
                    if (links_.viewSourceFile) links_.viewSourceFile(index);
                });
        }
    }
    Enable(links_.editSource, true);
    Enable(links_.sourceFile, true);

    QMenu* procedureMenu = links_.procedure ? links_.procedure->menu() : nullptr;
    if (procedureMenu) procedureMenu->clear();
    Enable(links_.procedure, false);
    dbg::VQBasicDebugger* machine = Context().data.CurrentMachine();
    if (!machine || machine->Scopes().empty()) return;
    int listed = 0;
    for (const dbg::SymbolRecord& symbol : machine->Scopes()[0].symbols) {
        if (symbol.kind != dbg::skProcedure && symbol.kind != dbg::skCardCommand) continue;
        // Tests the symbol's own name, before the two-word captions for $InitCode are put in its
        // place below.
        if (symbol.name.find(' ') != std::string::npos) continue;
        // The upper bound is exclusive: a symbol that starts at the highest code address is left
        // out.
        if (symbol.start < d.LowestCodeAddress() || symbol.start >= d.HighestCodeAddress()) continue;
        QString name = QString::fromLatin1(symbol.name.data(), qsizetype(symbol.name.size()));
        if (symbol.name == "$InitCode") name = d.IsCardProgram() ? tr("Initialisation Code") : tr("Main Procedure");
        const uint32_t start = symbol.start;
        ++listed;
        if (procedureMenu)
            connect(procedureMenu->addAction(ProcedureMenuText(name, listed)), &QAction::triggered, this,
                    [this, start] {
                        if (links_.viewProcedure) links_.viewProcedure(start);
                    });
    }
    if (listed > 0) Enable(links_.procedure, true);
}

// Sets the window up for a newly loaded program, or leaves it empty if there is none or it has no
// files. keepPcode carries the P-Code choice over from the previous program.
void VQSourceWindow::LoadProgram(bool keepPcode) {
    // Read first, because ClearProgram unchecks the action.
    const bool wasChecked = links_.pcode && links_.pcode->isChecked();
    ClearProgram();
    if (wasChecked && keepPcode) {
        const QSignalBlocker blocker(links_.pcode);
        links_.pcode->setChecked(true);
    }
    dbg::Debugger* d = Current();
    if (!d || d->Files().empty()) return;
    FillMenus(*d);
    for (QAction* action : {links_.watches, links_.callStack, links_.localVariables, links_.pcode, links_.freeMemory})
        Enable(action, true);
    d->Request().viewMode = links_.pcode && links_.pcode->isChecked() ? dbg::vmSourceWithPcode : dbg::vmSource;
    if (links_.enableRunActions) links_.enableRunActions(d->State().load());
    // Chooses the first line of the first file, so there is something to draw even when no
    // execution point is visible.
    d->LocateSourceLine(0, 1, ViewMode(), nullptr);
    ShowExecutionPoint();
}

void VQSourceWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The view is as tall as its whole text, so its own page would be the entire listing. The
    // area's page is used instead, and the cursor moves by the same distance in rows: 400 pixels
    // at 16 each make 25. Shift extends the selection.
    if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && lineCount_ != 0 && area_) {
        QScrollBar* bar = area_->verticalScrollBar();
        const int step = bar->pageStep();
        bar->setValue(bar->value() + (key == Qt::Key_PageUp ? -step : step));
        QTextCursor cursor = textCursor();
        const QTextCursor::MoveMode mode =
            event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
        cursor.movePosition(key == Qt::Key_PageUp ? QTextCursor::Up : QTextCursor::Down, mode,
                            step / RowHeight());
        setTextCursor(cursor);
        event->accept();
        return;
    }
    FastTextEdit::keyPressEvent(event);
}

void VQSourceWindow::keyReleaseEvent(QKeyEvent* event) {
    FastTextEdit::keyReleaseEvent(event);
    // Releasing Shift is taken as the end of a selection made with the keyboard.
    if (event->key() == Qt::Key_Shift) EvaluateSelection(true);
}

void VQSourceWindow::mouseReleaseEvent(QMouseEvent* event) {
    FastTextEdit::mouseReleaseEvent(event);
    EvaluateSelection(false);
}

void VQSourceWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    FastTextEdit::mouseDoubleClickEvent(event);
    EvaluateSelection(true);
}

// Passes the selected text on for evaluation if it lies within one line. With extend, a selection
// that ends in a letter or digit also takes in one directly following character of the set:
// "Count" selected in "Count%" becomes "Count%". A plain mouse release does not extend, so a
// dragged selection is used as it was made.
void VQSourceWindow::EvaluateSelection(bool extend) {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return;
    const QTextBlock anchorBlock = document()->findBlock(cursor.anchor());
    if (anchorBlock != document()->findBlock(cursor.position())) return;
    if (extend && cursor.anchor() < cursor.position()) {
        const QChar before = document()->characterAt(cursor.position() - 1);
        const QChar at = document()->characterAt(cursor.position());
        if (before.isLetterOrNumber() && QStringLiteral("!$%&@").contains(at)) {
            cursor.setPosition(cursor.position() + 1, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
        }
    }
    if (links_.evaluate) links_.evaluate(cursor.selectedText());
}

void VQSourceWindow::SetFontSize(int size) {
    if (!ApplyFontSize(size)) return;
    numbers_->SetFontSize(size);
    // Lets pending events run before the number column is measured. The limit of 30 rounds keeps a
    // steady flow of events from holding the call up; other handlers may run in here.
    QEventLoop loop(numbers_);
    for (int round = 0; round < 30 && loop.processEvents(); ++round) {
    }
    numbers_->setFixedSize(numbers_->ContentSize());
    AdjustSizes();
}

// Puts the three columns side by side into one container, so a single pair of scroll bars moves
// them together; the text views' own bars are off. The register label takes its font from the
// source view, and SetCompanions comes last, when every part exists.
VQSourceScrollArea::VQSourceScrollArea(WindowContext& context, SourceViewLinks& links, QWidget* parent)
    : QScrollArea(parent), context_(context) {
    setObjectName("SourceScrollArea");
    auto* contents = new QWidget;
    contents->setObjectName("SourceScrollAreaContents");
    auto* layout = new QHBoxLayout(contents);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    marks_ = new VQBreakpointWindow(context, contents);
    marks_->setObjectName("BreakpointWindow");
    numbers_ = new VQLineNumberWindow(context, contents);
    numbers_->setObjectName("LineNumberWindow");
    source_ = new VQSourceWindow(context, links, contents);
    source_->setObjectName("SourceWindow");
    for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(numbers_), static_cast<QPlainTextEdit*>(source_)}) {
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    numbers_->setReadOnly(true);
    numbers_->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = numbers_->palette();
    palette.setColor(QPalette::Text, Qt::darkGray);
    numbers_->setPalette(palette);
    layout->addWidget(marks_, 0, Qt::AlignTop);
    layout->addWidget(numbers_, 0, Qt::AlignTop);
    layout->addWidget(source_, 1, Qt::AlignTop);
    setWidget(contents);
    setWidgetResizable(true);
    marks_->hide();

    registers_ = new VQRegisterLabel(context, *this, links.pcode);
    registers_->setFont(source_->font());
    source_->SetCompanions(this, numbers_, marks_, registers_);
}

void VQSourceScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Placed again after the base class has handled the new size, so the label goes by the current
    // viewport.
    registers_->SetPosition();
}

void VQSourceScrollArea::wheelEvent(QWheelEvent* event) {
    ZoomFollower wheel(context_.zoom, font().pointSize());
    // A wheel event the zoom does not take scrolls the area as usual.
    if (!wheel.HandleWheel(event)) QScrollArea::wheelEvent(event);
}

}  // namespace debugwindows

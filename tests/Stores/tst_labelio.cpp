/*
 * Exercises the label import and export helpers through Qt Test. A RouterState is exported to XML
 * and to tab-separated text, and each export is compared byte for byte. Text, XML and raw file
 * bytes are parsed into ParsedLabels, and describe() flattens the source and destination maps into
 * one string, so each data row can state its whole result. Parsing is checked for numbering rules,
 * line breaks, encodings, piece boundaries, and size and port limits. An export fed back through
 * both readers shows what survives a round trip, and openFile and the DelimitedTarget raw-value
 * helpers are checked last.
 */
#include "Model/LabelIO.h"
#include "Platform/Memory.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// "s0=Cam|s4=Studio Cam|d2=Mon": sources then destinations, ascending.
QString describe(const ParsedLabels &labels)
{
    // Keys are printed as stored, which is zero-based, so an imported port numbered 5 shows as s4.
    QStringList parts;
    for (auto it = labels.sources.constBegin(); it != labels.sources.constEnd(); ++it)
        parts.append(QStringLiteral("s%1=%2").arg(it.key()).arg(it.value()));
    for (auto it = labels.destinations.constBegin(); it != labels.destinations.constEnd(); ++it)
        parts.append(QStringLiteral("d%1=%2").arg(it.key()).arg(it.value()));
    return parts.join(QLatin1Char('|'));
}

// Encodes the text as UTF-16 in the given byte order. By default the encoder writes a two-byte
// mark first; passing empty flags leaves the mark out, as the unmarked row does.
QByteArray utf16(const QString &text, QStringEncoder::Encoding order,
                 QStringConverter::Flags flags = QStringConverter::Flag::WriteBom)
{
    return QStringEncoder(order, flags)(text);
}

// Builds a port list of one kind from index and label pairs, kept in the order given, which is the
// order the exports write them.
QList<Port> ports(PortKind kind, const QList<std::pair<int, QString>> &entries)
{
    QList<Port> list;
    for (const auto &[index, label] : entries)
        list.append(Port { index, kind, label });
    return list;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies rows to the slot of the same name
// without the suffix, which reads them with QFETCH.
class TestLabelIO : public QObject
{
    Q_OBJECT

private slots:
    void xmlExportIsExact();
    void xmlExportEscapes_data();
    void xmlExportEscapes();
    void tsvExport();
    void numbers_data();
    void numbers();
    void splitCells_data();
    void splitCells();
    void delimitedImport_data();
    void delimitedImport();
    void xmlImport_data();
    void xmlImport();
    void exportImportRoundTrip();
    void filesDecodeByTheirMark_data();
    void filesDecodeByTheirMark();
    void longLinesAndPieceBoundaries();
    void largestFilesKeepAtMostThePortLimit();
    void openFileChecksTypeAndSize();
    void targetsByRawValue();
};

void TestLabelIO::xmlExportIsExact()
{
    RouterState state;
    state.deviceName = QStringLiteral("Hub");
    state.sources
        = ports(PortKind::source, { { 7, QStringLiteral("Cam") }, { 0, QStringLiteral("VT") } });
    state.destinations = ports(PortKind::destination, { { 0, QStringLiteral("Mon") } });
    // Port numbers are indices plus one, so index 7 becomes number 8. Ports keep list order and
    // are not sorted: Cam at index 7 is written before VT at index 0.
    QCOMPARE(LabelExport::xml(state),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<routerLabels device=\"Hub\">\n"
                            "  <sources>\n"
                            "    <port number=\"8\" name=\"Cam\"/>\n"
                            "    <port number=\"1\" name=\"VT\"/>\n"
                            "  </sources>\n"
                            "  <destinations>\n"
                            "    <port number=\"1\" name=\"Mon\"/>\n"
                            "  </destinations>\n"
                            "</routerLabels>"));

    // With no destinations, the container still gets its opening and closing lines with an empty
    // line between them, so the document keeps ten lines and index 7 is that empty line.
    state.destinations.clear();
    const QStringList lines = LabelExport::xml(state).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[6], QStringLiteral("  <destinations>"));
    QCOMPARE(lines[7], QString());
    QCOMPARE(lines[8], QStringLiteral("  </destinations>"));
}

void TestLabelIO::xmlExportEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    // Quotes and ampersands are escaped because every attribute value is delimited by double
    // quotes.
    QTest::newRow("ampersand and quote") << "A & \"B\""
                                         << "A &amp; &quot;B&quot;";
    // Existing entity text is not recognised, so its ampersand is escaped like any other.
    QTest::newRow("entity text escaped again") << "x&lt;y"
                                               << "x&amp;lt;y";
    QTest::newRow("angle brackets") << "<in>"
                                    << "&lt;in&gt;";
    // An apostrophe needs no escaping inside double-quoted attributes, so it stays literal.
    QTest::newRow("apostrophe kept") << "Bob's"
                                     << "Bob's";
    // Control characters other than tab, line feed and carriage return are not written as
    // references; each becomes U+FFFD.
    QTest::newRow("control characters replaced visibly")
        << QString::fromUtf16(u"a\u0001b\u000Bc\u001Fd\u0008")
        << QString::fromUtf16(u"a\uFFFDb\uFFFDc\uFFFDd\uFFFD");
    // Tab, LF and CR become numeric references, so a reader's attribute-value normalisation does
    // not turn them into spaces.
    QTest::newRow("tab and line breaks as references") << "a\tb\nc\rd"
                                                       << "a&#9;b&#10;c&#13;d";
    QTest::newRow("emoji kept") << QString::fromUtf16(u"cam \U0001F3A5")
                                << QString::fromUtf16(u"cam \U0001F3A5");
    // An unpaired high surrogate cannot be encoded, so it becomes U+FFFD and the character after
    // it stays.
    QTest::newRow("lone surrogate replaced")
        << QString(QChar(0xD800)) + "x" << QString::fromUtf16(u"\uFFFDx");
}

void TestLabelIO::xmlExportEscapes()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    // Each row's text is used both as the device name and as the only label, so one expectation
    // checks the escaping in both attributes.
    RouterState state;
    state.deviceName = text;
    state.sources = ports(PortKind::source, { { 0, text } });
    // lines[1] is the root element carrying the device name, and lines[3] is the only source port,
    // whose index 0 is written as number 1.
    const QStringList lines = LabelExport::xml(state).split(QLatin1Char('\n'));
    QCOMPARE(lines[1], QStringLiteral("<routerLabels device=\"%1\">").arg(escaped));
    QCOMPARE(lines[3], QStringLiteral("    <port number=\"1\" name=\"%1\"/>").arg(escaped));
}

void TestLabelIO::tsvExport()
{
    RouterState state;
    state.sources = ports(PortKind::source, { { 4, "A" }, { 5, "B" }, { 6, "C" } });
    // Rows are numbered by position from 1, not by port index, so indices 4 to 6 give 1 to 3. A
    // missing destination leaves an empty third cell after its tab, and no newline follows the
    // last row.
    QCOMPARE(LabelExport::tsv(state), QStringLiteral("1\tA\t\n2\tB\t\n3\tC\t"));
    state.destinations = ports(PortKind::destination, { { 0, "X" } });
    state.sources.resize(1);
    // The row count follows the longer list. With one source and one destination, a single full
    // row remains.
    QCOMPARE(LabelExport::tsv(state), QStringLiteral("1\tA\tX"));
    // An empty state exports as empty text rather than a blank row.
    QCOMPARE(LabelExport::tsv(RouterState()), QString());
}

void TestLabelIO::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("value");
    using V = std::optional<qint64>;
    QTest::newRow("plain") << "42" << V(42);
    QTest::newRow("plus") << "+7" << V(7);
    QTest::newRow("minus") << "-3" << V(-3);
    QTest::newRow("leading zeros") << "007" << V(7);
    // The whole qint64 range is accepted. This includes the minimum, whose magnitude is one more
    // than the maximum's.
    QTest::newRow("largest") << "9223372036854775807" << V(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest") << "-9223372036854775808" << V(std::numeric_limits<qint64>::min());
    // One past the maximum, and values far beyond it, give no value instead of wrapping around.
    QTest::newRow("overflow") << "9223372036854775808" << V();
    QTest::newRow("far overflow") << "99999999999999999999999" << V();
    QTest::newRow("sign only") << "-" << V();
    QTest::newRow("empty") << "" << V();
    QTest::newRow("inner blank") << "1 2" << V();
    // Only ASCII digits count. Arabic-Indic digit one is rejected even though QChar classes it as
    // a decimal digit.
    QTest::newRow("arabic-indic digits") << QString::fromUtf16(u"\u0661") << V();
}

void TestLabelIO::numbers()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, value);
    QCOMPARE(LabelImport::number(text), value);
}

void TestLabelIO::splitCells_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");
    // When a line holds a tab, only tabs separate cells, and commas stay inside the cells.
    QTest::newRow("tabs win over commas")
        << "1\tCam, left\tMon" << QStringList { "1", "Cam, left", "Mon" };
    // Comma-separated cells are trimmed of the blanks around them.
    QTest::newRow("commas trimmed") << "5,  Studio , Cam" << QStringList { "5", "Studio", "Cam" };
    // Empty cells, including a trailing one, are kept as empty strings, so every cell keeps its
    // position.
    QTest::newRow("empty cells kept") << "a,,b," << QStringList { "a", "", "b", "" };
    QTest::newRow("no separator") << "Just a label" << QStringList { "Just a label" };
}

void TestLabelIO::splitCells()
{
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    QCOMPARE(LabelImport::splitCells(line), cells);
}

void TestLabelIO::delimitedImport_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DelimitedTarget>("target");
    QTest::addColumn<QString>("expected");
    const auto S = DelimitedTarget::sources;
    const auto D = DelimitedTarget::destinations;
    const auto B = DelimitedTarget::both;

    // Unnumbered lines take consecutive zero-based indices from a counter that starts at 0.
    QTest::newRow("plain lines to sources") << "Cam 1\nCam 2" << S << "s0=Cam 1|s1=Cam 2";
    QTest::newRow("plain lines to destinations") << "Mon 1\nMon 2" << D << "d0=Mon 1|d1=Mon 2";
    // A first cell that is a number names the port, so 5 becomes index 4. The remaining cells are
    // joined with one space.
    QTest::newRow("numbered row joins the rest") << "5, Studio, Cam" << S << "s4=Studio Cam";
    // The numbers 0 and -3 name no port, so those rows are dropped, and A still takes index 0.
    QTest::newRow("numbers below 1 ignored") << "0, Studio\n-3, Studio\nA" << S << "s0=A";
    // In one-side mode an unnumbered row keeps only its first cell as the label and drops the
    // rest.
    QTest::newRow("unnumbered row keeps first cell")
        << "Studio, Cam\nNext" << S << "s0=Studio|s1=Next";
    // Into one side, a spreadsheet column copied with an empty one before it lost its names.
    QTest::newRow("empty cells before the name")
        << ",Cam\n\t\tNext\n\t7\tX" << S << "s0=Cam|s1=Next|s6=X";
    // A numbered row leaves the counter alone, so A, coming after 9,X, still gets index 0.
    QTest::newRow("numbered row does not move counter") << "9,X\nA" << S << "s0=A|s8=X";
    // When a number repeats, the later row's label overwrites the earlier one.
    QTest::newRow("later row replaces") << "2,A\n2,B" << D << "d1=B";
    // CR LF is one break, and the empty line between B and C takes no index.
    QTest::newRow("CR LF same as LF") << "A\r\nB\r\n\r\nC" << S << "s0=A|s1=B|s2=C";
    QTest::newRow("other line breaks")
        << QString::fromUtf16(u"A\u2028B\u0085C\vD\fE\rF") << S << "s0=A|s1=B|s2=C|s3=D|s4=E|s5=F";
    // Lines holding only blanks are skipped without moving the counter.
    QTest::newRow("blank lines never count") << "\n \t \nA\n\n" << S << "s0=A";
    // In both mode, a row of three or more cells starting with a number fills the source and the
    // destination at that index. The unnumbered row Next/One takes index 0.
    QTest::newRow("both numbered")
        << "3\tSrc\tDst\nNext\tOne" << B << "s0=Next|s2=Src|d0=One|d2=Dst";
    // Two plain cells are a source and destination pair, each taking its side's next index.
    QTest::newRow("both plain pair") << "Src, Dst\nS2, D2" << B << "s0=Src|s1=S2|d0=Dst|d1=D2";
    // In both mode a two-cell row is never numbered, so 7 is a source label.
    QTest::newRow("both two cells are not numbered") << "7, Cam" << B << "s0=7|d0=Cam";
    // Each side keeps its own counter, which moves only when that side has a cell. The one-cell
    // row Only moves just the source counter, so B still gets d0.
    QTest::newRow("both one cell is a source") << "Only\nA,B" << B << "s0=Only|s1=A|d0=B";
    // Tabs at the ends separate cells, so an empty last cell keeps the row numbered.
    QTest::newRow("both empty destination cell") << "3\tSrc\t \n\tDst" << B << "s2=Src|d0=Dst";
    // An empty cell still moves its side's counter. The empty source before Dst pushes S to s1,
    // and the empty destination after S stores nothing.
    QTest::newRow("both empty cells advance counters") << ",Dst\nS," << B << "s1=S|d0=Dst";
    // A numbered row below 1 drops both of its cells.
    QTest::newRow("both numbered below 1 ignored") << "0,A,B" << B << "";
    // A spreadsheet column empty in every row, pasted into both sides, took a label's place.
    QTest::newRow("both empty first column") << "\tCam\tMon" << B << "s0=Cam|d0=Mon";
    // The empty first column is skipped before the number is read, too.
    QTest::newRow("both empty first column, numbered") << "\t3\tCam\tMon" << B << "s2=Cam|d2=Mon";
    // An empty column between two names is skipped, so the pair stays a source and a destination,
    // with tabs or commas alike.
    QTest::newRow("both empty column between")
        << "Cam\t\tMon\nCam 2,,Mon 2" << B << "s0=Cam|s1=Cam 2|d0=Mon|d1=Mon 2";
    // When one cell remains after an empty first column, it goes to destinations: the empty column
    // stands for the sources.
    QTest::newRow("both one column after an empty one")
        << "\tMon\n\tMon 2" << B << "d0=Mon|d1=Mon 2";
    // In one-side mode the leading empty column is dropped, and numbering still works after it.
    QTest::newRow("one side empty first column") << "\tCam\n\t5\tStudio" << D << "d0=Cam|d4=Studio";
    // In a numbered row, the empty cell after the number is the source cell, so Mon and Rec land
    // only on destinations.
    QTest::newRow("numbered rows keep their empty cells")
        << "1\t\tMon\n2\t\tRec" << B << "d0=Mon|d1=Rec";
    // Numbers past the port limit are skipped, including the qint64 maximum. Number 65535 is kept
    // as index 65534, and 65536 is not kept.
    QTest::newRow("ports past the last skipped")
        << "9223372036854775807, Far\n65535, Last\n65536, Gone" << S << "s65534=Last";
}

void TestLabelIO::delimitedImport()
{
    QFETCH(QString, text);
    QFETCH(DelimitedTarget, target);
    QFETCH(QString, expected);
    QCOMPARE(describe(LabelImport::parseDelimited(text, target)), expected);
}

void TestLabelIO::xmlImport_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("expected");

    // A port without a number takes the counter's index, and a numbered port moves the counter
    // just past itself, so after number 5 (index 4), Sixth gets index 5. Names are trimmed.
    QTest::newRow("auto counter jumps past numbered port")
        << QByteArray("<doc><inputs><port>First</port><port number=\"5\" name=\"  Fifth \"/>"
                      "<port>Sixth</port></inputs></doc>")
        << "s0=First|s4=Fifth|s5=Sixth";
    // The exporter's own layout reads back, with its one-based numbers turned into zero-based
    // indices.
    QTest::newRow("own export dialect")
        << QByteArray("<routerLabels device=\"x\"><sources><port number=\"2\" name=\"B\"/>"
                      "</sources><destinations><port number=\"1\" name=\"M\"/></destinations>"
                      "</routerLabels>")
        << "s1=B|d0=M";
    // A port counts only inside an element that names a side.
    QTest::newRow("port outside any container")
        << QByteArray("<doc><port number=\"1\" name=\"A\"/></doc>") << "";
    // A port with a child element is dropped rather than flattened into text.
    QTest::newRow("port with a child element")
        << QByteArray("<inputs><port number=\"1\">A<b>bold</b></port></inputs>") << "";
    // The first number attribute present decides, even when it is not numeric. index="abc" fails,
    // so the port falls back to the counter, and number="3" is never looked at.
    QTest::newRow("first present number key decides")
        << QByteArray("<x><source index=\"abc\" number=\"3\" name=\"Cam\"/></x>") << "s0=Cam";
    // Elements whose own names give the side, such as output or src, are ports even without a
    // container, and id serves as a number attribute.
    QTest::newRow("side elements without containers")
        << QByteArray("<x><output id=\"2\">Mon</output><src>Cam</src></x>") << "s0=Cam|d1=Mon";
    // Element and attribute names match regardless of case, and the number's text is trimmed
    // before it is read.
    QTest::newRow("upper-case names and keys")
        << QByteArray("<OUTPUTS><Item NUM=\" 4 \" Label=\"Four\"/></OUTPUTS>") << "d3=Four";
    // A prefixed name is compared whole, so a:source is not a source and only the unprefixed
    // element counts.
    QTest::newRow("namespace prefix is part of the name")
        << QByteArray("<a:x xmlns:a=\"u\"><a:source>Cam</a:source><source>VT</source></a:x>")
        << "s0=VT";
    // A blank name attribute gives way to the element's text, trimmed of its newlines and spaces.
    QTest::newRow("empty name falls back to text")
        << QByteArray("<inputs><port name=\" \">\n  Text  \n</port></inputs>") << "s0=Text";
    // Entity references are decoded, and CDATA sections are joined into the same text.
    QTest::newRow("entities and CDATA gathered")
        << QByteArray("<inputs><port>A &amp; <![CDATA[<B>]]></port></inputs>") << "s0=A & <B>";
    // n is also a number attribute. n=0 drops its port, and A still takes index 0 from the
    // counter.
    QTest::newRow("number below 1 drops the port")
        << QByteArray("<inputs><port n=\"0\">Zero</port><port>A</port></inputs>") << "s0=A";
    // Containers form a stack: after outputs closes, the enclosing inputs applies again to S.
    QTest::newRow("nested containers pop in order")
        << QByteArray("<inputs><outputs><port>D</port></outputs><port>S</port></inputs>")
        << "s0=S|d0=D";
    // At a parse error, the ports read before it are kept and the broken port is not.
    QTest::newRow("malformed keeps what came before")
        << QByteArray("<inputs><port>A</port><port>B</port><port>C</oops></inputs>") << "s0=A|s1=B";
    // The counter saturates instead of overflowing past the qint64 maximum, so Next lands beyond
    // the limit and is skipped too. n=65535 in outputs is the last port kept.
    QTest::newRow("ports past the last skipped, the counter saturating")
        << QByteArray("<doc><inputs><port number=\"9223372036854775807\">Max</port>"
                      "<port>Next</port></inputs><outputs><port n=\"65535\">Last</port>"
                      "</outputs></doc>")
        << "d65534=Last";
    // Bytes that are not XML still parse to an empty result rather than an error.
    QTest::newRow("not XML at all") << QByteArray("\x01\x02garbage") << "";
}

void TestLabelIO::xmlImport()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    // value() unwraps the result, so every row here expects the parse to succeed.
    QCOMPARE(describe(LabelXMLDelegate::parse(xml).value()), expected);
}

void TestLabelIO::exportImportRoundTrip()
{
    RouterState state;
    state.deviceName = QStringLiteral("Main & <Back>");
    state.sources = ports(PortKind::source,
                          { { 0, QStringLiteral("Cam \"A\" & B") },
                            { 1, QString::fromUtf16(u"VT\u0007 <1>") },
                            { 2, QStringLiteral("x&lt;y") } });
    state.destinations = ports(PortKind::destination,
                               { { 0, QStringLiteral("Mon") }, { 1, QStringLiteral("Rec's") } });

    const ParsedLabels fromXml = LabelXMLDelegate::parse(LabelExport::xml(state).toUtf8()).value();
    // U+0007 comes back as U+FFFD because the XML export replaces it. Every escaped character, and
    // the literal text x&lt;y, comes back unchanged.
    QCOMPARE(describe(fromXml),
             QString::fromUtf16(u"s0=Cam \"A\" & B|s1=VT\uFFFD <1>|s2=x&lt;y|d0=Mon|d1=Rec's"));

    // Every row comes back to its own ports, the third one's empty destination included.
    const ParsedLabels fromTsv
        = LabelImport::parseDelimited(LabelExport::tsv(state), DelimitedTarget::both);
    // Tab-separated text keeps the control character, since only the XML export replaces it.
    QCOMPARE(describe(fromTsv),
             QString::fromUtf16(u"s0=Cam \"A\" & B|s1=VT\u0007 <1>|s2=x&lt;y|d0=Mon|d1=Rec's"));
    const ParsedLabels sources
        = LabelImport::parseDelimited(LabelExport::tsv(state), DelimitedTarget::sources);
    // Into sources only, each numbered row joins its remaining cells, so the destination names are
    // appended after a space. The third row's empty destination cell adds nothing.
    QCOMPARE(describe(sources),
             QString::fromUtf16(u"s0=Cam \"A\" & B Mon|s1=VT\u0007 <1> Rec's|s2=x&lt;y"));
}

void TestLabelIO::filesDecodeByTheirMark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // The UTF-8 mark is stripped before the first cell is read.
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBF") + "A\tB"
                                         << "s0=A|d0=B";
    // File bytes follow the same empty-first-column rule as text.
    QTest::newRow("an empty first column") << QByteArray("\tA\tB\n\tC\tD") << "s0=A|s1=C|d0=B|d1=D";
    // The byte 0xE9 on its own is not valid UTF-8. The error counts lines from 1, with CR LF as
    // one break.
    QTest::newRow("Latin-1 on line 2")
        << QByteArray("A\r\nCaf\xE9")
        << "Line 2 isn't valid UTF-8 text. Save the file as UTF-8, or "
           "as Unicode (UTF-16) text.";
    QTest::newRow("UTF-16 without a mark")
        << utf16(QStringLiteral("A\tB"), QStringEncoder::Utf16LE, {})
        << "Line 1 holds a NUL character, so the file isn't text.";
    QTest::newRow("UTF-16 lone surrogate")
        << utf16(QStringLiteral("A\nB") + QChar(0xD800), QStringEncoder::Utf16LE)
        << "Line 2 isn't valid UTF-16 text.";
}

void TestLabelIO::filesDecodeByTheirMark()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const auto read = LabelImport::parseDelimitedFile(bytes, DelimitedTarget::both);
    // read is an expected-like result. On success its labels are described; otherwise its error
    // text is compared.
    QCOMPARE(read ? describe(*read) : read.error(), expected);
    // The XML reader's own decoder refuses likewise.
    QVERIFY(!LabelXMLDelegate::parse("<x><inputs><in>A</in><in>\xFF</in></inputs></x>"));
}

void TestLabelIO::longLinesAndPieceBoundaries()
{
    // An over-long line is read only so far and reported; "\r\n" counts as one break.
    const QByteArray longLine(LabelImport::maxLineLength + 10, 'x');
    LabelImport::Notes notes;
    const auto read = LabelImport::parseDelimitedFile("A\r\n" + longLine + "\r\nB\n" + longLine,
                                                      DelimitedTarget::sources, &notes);
    QCOMPARE(read->sources.value(1).size(), LabelImport::maxLineLength);
    QCOMPARE(read->sources.value(2), QStringLiteral("B"));
    // Both long lines are cut. The notes record the count (2) and the first cut line's number (2),
    // since CR LF counts once.
    QCOMPARE(std::pair(notes.cutLines, notes.firstCutLine), std::pair(qsizetype(2), qint64(2)));

    // A character split between two pieces of the file (256 KB) comes out whole.
    const QString emoji = QString::fromUtf16(u"\U0001F3A5 cam");
    // Returns the label of the first source once the blank lines before it have been skipped.
    const auto first = [](const QByteArray &bytes) {
        return LabelImport::parseDelimitedFile(bytes, DelimitedTarget::sources)->sources.value(0);
    };
    // 131071 copies of two bytes fill 262142 bytes, so the emoji's four UTF-8 bytes straddle the
    // 262144-byte boundary.
    QCOMPARE(first((QStringLiteral(" \n").repeated(131071) + emoji).toUtf8()), emoji);
    // In UTF-16, the two-byte mark plus 65535 copies of four bytes end at 262142, so the surrogate
    // pair's four bytes straddle the boundary.
    QCOMPARE(first(utf16(QStringLiteral(" \n").repeated(65535) + emoji, QStringEncoder::Utf16BE)),
             emoji);
}

// 16 MB of "a\n" held 8 million labels, 1.6 GB; 16 MB of XML ports 372 MB.
void TestLabelIO::largestFilesKeepAtMostThePortLimit()
{
    const qsizetype size = LabelImport::maxFileSize;
    // size/2 copies of two bytes fill the largest file exactly.
    const QByteArray lines = QByteArray("a\n").repeated(size / 2);
    // Each <in>a</in> is ten bytes. Two fewer than size/10 leave room for the 17 bytes of the
    // container tags, as the next check confirms.
    const QByteArray ports
        = "<inputs>" + QByteArray("<in>a</in>").repeated(size / 10 - 2) + "</inputs>";
    QVERIFY(ports.size() <= size);
    for (const bool xml : { false, true }) {
        // Heap use is sampled around the parse, so only what the parse still holds afterwards is
        // counted.
        const qint64 before = Platform::heapInUse();
        LabelImport::Notes notes;
        const ParsedLabels parsed = xml
            ? LabelXMLDelegate::parse(ports, &notes).value()
            : LabelImport::parseDelimitedFile(lines, DelimitedTarget::both, &notes).value();
        const qsizetype skipped = notes.skipped;
        const qint64 held = Platform::heapInUse() - before;
        // Only maxPortNumber ports are kept, with indices 0 up to the limit minus one. Every later
        // port is counted in notes.skipped.
        QCOMPARE(parsed.sources.size(), LabelImport::maxPortNumber);
        QCOMPARE(parsed.sources.lastKey(), LabelImport::maxPortNumber - 1);
        QCOMPARE(skipped, (xml ? size / 10 - 2 : size / 2) - LabelImport::maxPortNumber);
        // What is kept is the port limit's worth of short labels, not the file's.
        QVERIFY2(held < 16 * 1024 * 1024, qPrintable(QString::number(held)));
    }
}

void TestLabelIO::openFileChecksTypeAndSize()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("labels.tsv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x'));
    file.close();
    // The result holds a pointer-like handle to the opened file, which is checked non-null before
    // reading.
    const auto opened = LabelImport::openFile(path);
    QVERIFY(opened && *opened);
    QCOMPARE((*opened)->readAll(), QByteArray(100, 'x'));
    // The second argument caps the size, and the 100-byte file is over 99.
    QCOMPARE(LabelImport::openFile(path, 99).error(),
             QStringLiteral("The file is larger than 99 bytes."));
    QCOMPARE(LabelImport::openFile(dir.filePath(QStringLiteral("missing"))).error(),
             QStringLiteral("The file doesn't exist."));
    // A folder is not a label file.
    QCOMPARE(LabelImport::openFile(dir.path()).error(),
             QStringLiteral("It is not a regular file."));
}

void TestLabelIO::targetsByRawValue()
{
    // Every target survives conversion to its raw value and back.
    for (DelimitedTarget target : allDelimitedTargets())
        QCOMPARE(delimitedTargetFromRawValue(rawValue(target)), std::optional(target));
    QCOMPARE(allDelimitedTargets().size(), 3);
    // Raw values are compared exactly, so "Both" is not one of them.
    QVERIFY(!delimitedTargetFromRawValue(QStringLiteral("Both")));
}

QTEST_GUILESS_MAIN(TestLabelIO)
#include "tst_labelio.moc"

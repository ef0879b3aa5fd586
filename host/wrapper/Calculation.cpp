// The host's calculation engine: a small recursive-descent parser for
// FileMaker calculation syntax and an evaluator over host values.
//
// Grammar, lowest precedence first:
//   expr    := and { ("or" | "xor") and }
//   and     := not { "and" not }
//   not     := "not" not | compare
//   compare := concat { ("=" | "≠" | "<>" | "<" | ">" | "≤" | "≥" | "<=" | ">=") concat }
//   concat  := sum { "&" sum }
//   sum     := product { ("+" | "-") product }
//   product := power { ("*" | "/") power }
//   power   := unary { "^" unary }
//   unary   := ("-" | "+") unary | primary
//   primary := number | "text" | "¶" | "(" expr ")" | name [ "(" [ expr { ";" expr } ] ")" ]
// The whole calculation is parsed (names and argument counts checked) before
// anything runs.  Nesting is limited so that no input can exhaust the stack.
#include "HostEntry.h"

#include <charconv>
#include <cmath>
#include <memory>

namespace qmhost {
namespace host {

namespace {

// Opening one parenthesis runs through each grammar level from Expression down to Primary, so a
// single nesting level costs many stack frames. The evaluator then recurses over the same tree, so
// this limit bounds it too. Level 150 is still accepted, and level 151 throws.
const int kMaxNesting = 150;        // parentheses, calls and prefix operators in one calculation
// The parser's nesting count starts at zero for each calculation, so it cannot see one calculation
// started from within another. This second limit covers that case.
const int kMaxEvaluationDepth = 32;  // calculations evaluated inside calculations (through plug-ins)
const char16_t kPilcrow = 0x00B6;
const char16_t kCR = 0x000D;

// Ends parsing or evaluation from any depth. Evaluate catches it, returns the code and message,
// and clears the result.
struct CalcError {
    fmx::errcode code;
    std::string message;
};

// A plug-in function answered non-zero: the evaluation ends with its result.
struct CallStopped {
    // Unlike CalcError this carries no message, and Evaluate hands the result on to its caller
    // instead of clearing it.
    fmx::errcode code;
    HostData result;
};

// The words "and", "or", "xor" and "not" arrive as Name, and the parser tells them apart. Text
// covers quoted constants and a bare ¶.
enum class Tok { End, Number, Text, Name, Op, LParen, RParen, Semicolon };

// A default-constructed token is the End token, which the lexer relies on when it reaches the end
// of the source.
struct Token {
    Tok kind = Tok::End;
    std::u16string text;  // a literal's text, a name, or the operator ("<>" is stored as "≠")
    double number = 0;
    // Counted from zero in UTF-16 units; Where adds the one for people to read.
    size_t position = 0;
};

bool IsNameStart(char16_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    // Everything from U+00C0 up counts as a letter except ≠, ≤, ≥, × and ÷. Without the first
    // three exceptions "a≠b" would be read as one name. × and ÷ end up in ReadOperator, which
    // refuses them.
    return c >= 0xC0 && c != 0x2260 && c != 0x2264 && c != 0x2265 && c != 0xD7 && c != 0xF7;
}

// Digits and dots may continue a name but not start one, so "x2.a" is a single name while "2x" is
// a number followed by a name.
bool IsNamePart(char16_t c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }

std::string Where(size_t position) { return " at position " + std::to_string(position + 1); }

// Keeps only a view of the source, which must outlive it. The tokens own their text, so the parser
// can go on using them after the lexer is gone.
class Lexer {
   public:
    explicit Lexer(std::u16string_view source) : s_(source) {}

    std::vector<Token> Tokens() {
        std::vector<Token> tokens;
        for (;;) {
            SkipBlanks();
            Token token;
            // Taken after the blanks are skipped, so error positions point at the token itself and
            // not at the space or comment before it.
            token.position = i_;
            if (i_ >= s_.size()) {
                // The list always ends with an End token, even for an empty source. The parser
                // depends on this to look at the current token without a bounds check.
                tokens.push_back(token);
                return tokens;
            }
            const char16_t c = s_[i_];
            if (c == '"') {
                token.kind = Tok::Text;
                token.text = ReadText();
            } else if (IsDigit(c) || (c == '.' && i_ + 1 < s_.size() && IsDigit(s_[i_ + 1]))) {
                // A dot starts a number only when a digit follows, so ".5" is a number while a
                // lone "." falls through to ReadOperator and is refused.
                token.kind = Tok::Number;
                token.number = ReadNumber();
            } else if (IsNameStart(c)) {
                token.kind = Tok::Name;
                while (i_ < s_.size() && IsNamePart(s_[i_])) token.text.push_back(s_[i_++]);
            } else if (c == kPilcrow) {
                token.kind = Tok::Text;
                // Outside quotes ¶ is a text constant of its own, so "a" & ¶ & "b" needs no quotes
                // around it.
                token.text = std::u16string(1, kCR);
                ++i_;
            } else if (c == '(' || c == ')' || c == ';') {
                token.kind = c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : Tok::Semicolon;
                ++i_;
            } else {
                token.kind = Tok::Op;
                token.text = ReadOperator();
            }
            // Each branch above has either moved i_ forward by at least one unit or thrown, which
            // is what makes the loop end.
            tokens.push_back(std::move(token));
        }
    }

   private:
    // Loops until neither a blank nor a comment is found, so any mix of them is skipped in one
    // call. A "/" not followed by "/" or "*" is left in place as the division operator.
    void SkipBlanks() {
        while (i_ < s_.size()) {
            const char16_t c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0) {
                ++i_;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                while (i_ < s_.size() && s_[i_] != '\r' && s_[i_] != '\n') ++i_;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                const size_t end = s_.find(u"*/", i_ + 2);
                if (end == std::u16string_view::npos) {
                    throw CalcError{kCalcUnterminatedComment, "comment not closed with */" + Where(i_)};
                }
                i_ = end + 2;
            } else {
                return;
            }
        }
    }

    // Inside quotes: \" and \\ stand for themselves, ¶ for a carriage return, \¶ for a ¶, and \r
    // (ours, for keyboards without ¶) for a carriage return too.  Any other escape is refused
    // rather than silently losing its backslash.
    std::u16string ReadText() {
        // Remembers the opening quote, because an unclosed constant is only noticed at the end of
        // the source, far from where it began.
        const size_t start = i_++;
        std::u16string text;
        while (i_ < s_.size()) {
            const size_t at = i_;
            const char16_t c = s_[i_++];
            if (c == '"') return text;
            // A backslash that is the very last unit has nothing to escape. It is kept as text,
            // the loop ends, and the constant is reported as not closed.
            if (c == '\\' && i_ < s_.size()) {
                const char16_t escaped = s_[i_++];
                if (escaped == '"' || escaped == '\\' || escaped == kPilcrow) {
                    text.push_back(escaped);
                } else if (escaped == 'r') {
                    text.push_back(kCR);
                } else {
                    throw CalcError{kCalcGenericError, "unknown escape \\" + Utf16ToUtf8(std::u16string(1, escaped)) + Where(at) +
                                                           " in a text constant: only \\\\, \\\", \\\xC2\xB6 and "
                                                           "\\r are known"};
                }
            } else {
                text.push_back(c == kPilcrow ? kCR : c);
            }
        }
        throw CalcError{kCalcUnterminatedText, "text constant not closed with a quotation mark" + Where(start)};
    }

    double ReadNumber() {
        // Collects digits and dots without judging them and leaves that to from_chars, which does
        // not depend on the locale. For "1.2.3" it stops at the second dot, so the end pointer
        // falls short and the number is refused as malformed.
        std::string digits;
        while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == '.')) digits.push_back(char(s_[i_++]));
        // An "e" belongs to the number only if a digit follows, with or without a sign between.
        // "2e3" is 2000, but in "2e" the number is 2 and "e" becomes a name, which the parser then
        // rejects for want of an operator.
        const bool exponent = i_ + 1 < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E') &&
                              (IsDigit(s_[i_ + 1]) ||
                               ((s_[i_ + 1] == '+' || s_[i_ + 1] == '-') && i_ + 2 < s_.size() && IsDigit(s_[i_ + 2])));
        if (exponent) {
            digits.push_back('e');
            ++i_;
            if (s_[i_] == '+' || s_[i_] == '-') digits.push_back(char(s_[i_++]));
            while (i_ < s_.size() && IsDigit(s_[i_])) digits.push_back(char(s_[i_++]));
        }
        if (digits[0] == '.') digits.insert(digits.begin(), '0');
        double value = 0;
        auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (parsed.ec == std::errc::result_out_of_range) value = HUGE_VAL;
        if (parsed.ptr != digits.data() + digits.size() && parsed.ec == std::errc()) {
            throw CalcError{kCalcOperatorExpected, "malformed number" + Where(i_ - digits.size())};
        }
        return value;
    }

    // Yields exactly one unit whatever the spelling: "<=" and "≤" both come back as ≤. MatchOp and
    // the evaluator's switches therefore need to know only one form of each operator.
    std::u16string ReadOperator() {
        const size_t start = i_;
        const char16_t c = s_[i_++];
        // Zero stands for the end of the source, so a trailing "<" or ">" is still read as a
        // complete operator.
        const char16_t next = i_ < s_.size() ? s_[i_] : 0;
        switch (c) {
            case '&': case '+': case '-': case '*': case '/': case '^': case '=':
            case 0x2260: case 0x2264: case 0x2265:
                return std::u16string(1, c);
            case '<':
                // The comma steps over the second character before the value is returned;
                // otherwise it would be read again as a token of its own.
                if (next == '>') return ++i_, std::u16string(1, char16_t(0x2260));
                if (next == '=') return ++i_, std::u16string(1, char16_t(0x2264));
                return u"<";
            case '>':
                if (next == '=') return ++i_, std::u16string(1, char16_t(0x2265));
                return u">";
            // In FileMaker a $ begins a variable, so it gets a message that says so rather than
            // the general one for an unexpected character.
            case '$':
                throw CalcError{kCalcOperatorExpected, "$" + Where(start) + ": qmhost has no variables"};
            default:
                throw CalcError{kCalcOperatorExpected,
                                "unexpected character " + Utf16ToUtf8(std::u16string(1, c)) + Where(start)};
        }
    }

    std::u16string_view s_;
    size_t i_ = 0;
};

enum class Builtin { None, Date, Time, Timestamp, True, False };

// One type serves all kinds, and `kind` says which members count. Negate and Not have one child,
// calls have their arguments in source order, and a Chain has one more child than it has
// operators.
struct Node {
    enum Kind { Literal, Call, BuiltinCall, Negate, Not, Chain } kind = Literal;
    HostData value;              // Literal
    std::vector<char16_t> ops;   // Chain: ops[i] joins the value so far with children[i + 1]
    Builtin builtin = Builtin::None;
    // Filled while parsing, so an unknown function is reported before any function of the
    // calculation has run.
    Callable callable;    // Call
    std::vector<std::unique_ptr<Node>> children;
};

using NodePtr = std::unique_ptr<Node>;

NodePtr MakeNode(Node::Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

// The names must be in case-folded form, because Name compares them with the folded word from the
// source.
struct BuiltinInfo {
    const char16_t* name;
    Builtin builtin;
    size_t arguments;
};

const BuiltinInfo kBuiltins[] = {
    {u"date", Builtin::Date, 3}, {u"time", Builtin::Time, 3}, {u"timestamp", Builtin::Timestamp, 2},
    {u"true", Builtin::True, 0}, {u"false", Builtin::False, 0},
};

// FileMaker's own functions that calculations tried in qmhost most often reach for, so that an
// error can say that the name is FileMaker's and missing here rather than merely unknown.
const char16_t* const kFileMakerFunctions[] = {
    u"abs", u"base64decode", u"base64encode", u"case", u"ceiling", u"char", u"choose", u"code",
    u"cryptdigest", u"day", u"dayname", u"dayofweek", u"dayofyear", u"evaluate", u"exact",
    u"executesql", u"exp", u"filter", u"filtervalues", u"floor", u"get", u"getasboolean", u"getasdate",
    u"getasnumber", u"getastext", u"getastime", u"getastimestamp", u"getfield", u"getnthrecord",
    u"getvalue", u"hex", u"hexdecode", u"hexencode", u"hour", u"if", u"int", u"isempty", u"isvalid",
    u"jsondeleteelement", u"jsonformatelements", u"jsongetelement", u"jsonlistkeys", u"jsonlistvalues",
    u"jsonsetelement", u"left", u"leftvalues", u"leftwords", u"length", u"let", u"list", u"ln", u"log",
    u"lower", u"max", u"middle", u"middlevalues", u"middlewords", u"min", u"minute", u"mod", u"month",
    u"monthname", u"patterncount", u"position", u"proper", u"quote", u"random", u"replace", u"right",
    u"rightvalues", u"rightwords", u"round", u"seconds", u"self", u"sign", u"sortvalues", u"sqrt",
    u"substitute", u"sum", u"textformatremove", u"trim", u"truncate", u"uniquevalues", u"upper",
    u"valuecount", u"while", u"wordcount", u"year",
};

// Expects a folded name. The plain linear search is run only when a lookup has already failed and
// an error is being put together.
bool IsFileMakerFunction(const std::u16string& folded) {
    for (const char16_t* name : kFileMakerFunctions) {
        if (folded == name) return true;
    }
    return false;
}

// One method for each grammar level, each calling the next tighter one for its operands. They
// decide by the current token alone and never step back.
class Parser {
   public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    NodePtr Calculation() {
        NodePtr root = Expression();
        // Expression stops at the first token it cannot use, so whatever is left is an error. "1 +
        // 2 )" is reported as an unbalanced parenthesis, "1 2" as a missing operator.
        if (Peek().kind == Tok::RParen) throw CalcError{kCalcUnbalancedParenthesis, "unbalanced )" + Where(Peek().position)};
        if (Peek().kind != Tok::End) throw CalcError{kCalcOperatorExpected, "operator expected" + Where(Peek().position)};
        return root;
    }

   private:
    // Counts one level of nesting for as long as it lives.
    struct Nesting {
        explicit Nesting(Parser& p) : parser(p) {
            // If this throws, the destructor does not run and the count stays one too high. That
            // has no effect, since the exception ends the parse and the parser is not used again.
            if (++parser.depth_ > kMaxNesting) {
                throw CalcError{kCalcGenericError, "calculation nested too deeply" + Where(parser.Peek().position)};
            }
        }
        ~Nesting() { --parser.depth_; }
        Parser& parser;
    };

    const Token& Peek() const { return t_[i_]; }
    // Returns the current token and moves on, but stays put on the final End token, so Peek has a
    // valid index at all times. The token list must not be empty. It does not change while
    // parsing, so the returned reference stays good after the step.
    const Token& Next() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }

    bool IsKeyword(const char16_t* word) const {
        return Peek().kind == Tok::Name && FoldCase(Peek().text) == word;
    }

    // The operator of the current token when `ops` has it ("and", "or" and "xor" count as A, O and X).
    bool MatchOp(std::u16string_view ops, char16_t& op) const {
        // Only looks; the caller must call Next to consume the operator. `op` may be written even
        // when the answer is false, so it counts only after a true one. The letters A, O and X
        // cannot clash with symbols, as the lexer never stores a letter in an Op token.
        const Token& token = Peek();
        if (token.kind == Tok::Op && token.text.size() == 1 && ops.find(token.text[0]) != std::u16string_view::npos) {
            op = token.text[0];
            return true;
        }
        if (token.kind != Tok::Name) return false;
        const std::u16string word = FoldCase(token.text);
        op = word == u"and" ? u'A' : word == u"or" ? u'O' : word == u"xor" ? u'X' : 0;
        return op != 0 && ops.find(op) != std::u16string_view::npos;
    }

    // operand { op operand } as one node, so long chains never deepen the tree.
    NodePtr ChainOf(NodePtr (Parser::*operand)(), std::u16string_view ops) {
        NodePtr first = (this->*operand)();
        char16_t op;
        // A lone operand is returned as it is. Without this a plain "5" would be wrapped in seven
        // Chain nodes, one for each level that uses this method.
        if (!MatchOp(ops, op)) return first;
        NodePtr chain = MakeNode(Node::Chain);
        chain->children.push_back(std::move(first));
        // "10 - 4 - 3" becomes one node with children 10, 4, 3 and two minus operators. The
        // evaluator works it off from the left: 6, then 3.
        do {
            Next();
            chain->ops.push_back(op);
            chain->children.push_back((this->*operand)());
        } while (MatchOp(ops, op));
        return chain;
    }

    // "or" and "xor" share one level and group from the left, so "1 or 1 xor 1" means (1 or 1) xor
    // 1, which is 0.
    NodePtr Expression() { return ChainOf(&Parser::And, u"OX"); }
    NodePtr And() { return ChainOf(&Parser::Not, u"A"); }

    NodePtr Not() {
        // Sits above Compare, so "not 1 = 2" negates the whole comparison and gives 1.
        if (!IsKeyword(u"not")) return Compare();
        // Each "not" recurses directly into this method, so it has to count as a level; a long row
        // of them would otherwise escape the limit.
        Nesting nesting(*this);
        Next();
        NodePtr node = MakeNode(Node::Not);
        node->children.push_back(Not());
        return node;
    }

    // Comparisons chain like other operators, each result being 1 or 0 for the next. "3 > 2 > 1"
    // is (3 > 2) > 1, then 1 > 1, so 0.
    NodePtr Compare() { return ChainOf(&Parser::Concat, u"=<>\u2260\u2264\u2265"); }
    NodePtr Concat() { return ChainOf(&Parser::Sum, u"&"); }
    NodePtr Sum() { return ChainOf(&Parser::Product, u"+-"); }
    NodePtr Product() { return ChainOf(&Parser::Power, u"*/"); }
    // Groups from the left, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64. Signs bind tighter than the power because
    // the operands are Unary: -2 ^ 2 is 4, and 2 ^ -1 needs no parentheses.
    NodePtr Power() { return ChainOf(&Parser::Unary, u"^"); }

    NodePtr Unary() {
        char16_t op;
        if (!MatchOp(u"+-", op)) return Primary();
        Nesting nesting(*this);
        Next();
        NodePtr operand = Unary();
        // A plus sign leaves no trace in the tree, so +"abc" stays a text. A minus sign makes a
        // Negate node, whose result is a number.
        if (op == '+') return operand;
        NodePtr node = MakeNode(Node::Negate);
        node->children.push_back(std::move(operand));
        return node;
    }

    NodePtr Primary() {
        const Token& token = Peek();
        switch (token.kind) {
            case Tok::Number: {
                NodePtr node = MakeNode(Node::Literal);
                SetNumber(node->value, Next().number, fmx::kDTNumber);
                return node;
            }
            case Tok::Text: {
                NodePtr node = MakeNode(Node::Literal);
                SetText(node->value, Next().text);
                return node;
            }
            case Tok::LParen: {
                Nesting nesting(*this);
                const size_t open = Next().position;
                // The inner expression is returned without a node of its own; the parentheses live
                // on only in the shape of the tree.
                NodePtr inner = Expression();
                if (Peek().kind != Tok::RParen) {
                    throw CalcError{kCalcUnbalancedParenthesis, "missing ) for the ( " + Where(open)};
                }
                Next();
                return inner;
            }
            case Tok::Name:
                return Name();
            case Tok::End:
                throw CalcError{kCalcUnexpectedEnd, "unexpected end of calculation"};
            default:
                // Reached for an operator, a stray ")" or a ";" where a value should stand, as in
                // "f ( 1 ; )" after the semicolon.
                throw CalcError{kCalcOperandExpected, "number, text constant, name or ( expected" + Where(token.position)};
        }
    }

    std::vector<NodePtr> Arguments() {
        std::vector<NodePtr> arguments;
        // No parenthesis means no arguments, so "True" and "True ()" parse alike.
        if (Peek().kind != Tok::LParen) return arguments;
        Nesting nesting(*this);
        const size_t open = Next().position;
        if (Peek().kind == Tok::RParen) {
            Next();
            return arguments;
        }
        for (;;) {
            arguments.push_back(Expression());
            if (Peek().kind == Tok::Semicolon) {
                Next();
                continue;
            }
            if (Peek().kind == Tok::RParen) {
                Next();
                return arguments;
            }
            // A source that ends inside the list is blamed on the opening parenthesis, while any
            // other token is blamed where it stands.
            if (Peek().kind == Tok::End) throw CalcError{kCalcUnbalancedParenthesis, "missing ) for the ( " + Where(open)};
            throw CalcError{kCalcOperatorExpected, "; or ) expected" + Where(Peek().position)};
        }
    }

    // The name is looked up before its arguments are read, so that an error names the word at
    // fault: in "Let ( x = 1 ; x )" that is Let, not x.
    NodePtr Name() {
        const Token token = Next();
        const std::string name = Utf16ToUtf8(token.text);
        const std::u16string folded = FoldCase(token.text);
        // These words get here only where an operand belongs. That includes "1 = not 0": "not" is
        // looser than "=", so it must be put in parentheses there.
        if (folded == u"and" || folded == u"or" || folded == u"xor" || folded == u"not") {
            throw CalcError{kCalcOperandExpected, "operand expected before " + name + Where(token.position)};
        }
        NodePtr node;
        size_t expected = 0;
        // Built-ins are tried first, so a plug-in function with the same name cannot replace one
        // of them.
        for (const BuiltinInfo& info : kBuiltins) {
            if (folded == info.name) {
                node = MakeNode(Node::BuiltinCall);
                node->builtin = info.builtin;
                expected = info.arguments;
            }
        }
        if (!node) {
            node = MakeNode(Node::Call);
            node->callable = FindFunction(std::string_view(), name);
            // The name is already consumed, so Peek shows what follows it. That decides whether an
            // unknown word is reported as a function or as a plain name.
            if (!node->callable.found) throw UnknownName(token, name, Peek().kind == Tok::LParen);
        }
        std::vector<NodePtr> arguments = Arguments();
        if (node->kind == Node::BuiltinCall) {
            // BuiltinCall in the evaluator indexes its arguments without checking their number, so
            // it depends on this test.
            if (arguments.size() != expected) {
                throw CalcError{arguments.size() < expected ? kCalcTooFewParameters : kCalcTooManyParameters,
                                name + " takes " + std::to_string(expected) + " parameters" + Where(token.position)};
            }
        } else {
            std::string message;
            // Checked while parsing, so a wrong argument count late in a calculation is found
            // before any earlier function has been called.
            if (fmx::errcode code = CheckArgumentCount(node->callable, arguments.size(), message)) {
                throw CalcError{code, name + ": " + message + Where(token.position)};
            }
        }
        node->children = std::move(arguments);
        return node;
    }

    // What is missing, said plainly: this host knows no fields and none of FileMaker's own
    // functions besides the five built-ins.
    static CalcError UnknownName(const Token& token, const std::string& name, bool called) {
        const std::string known = "the plug-in's functions and Date, Time, Timestamp, True and False";
        const std::string where = Where(token.position);
        if (IsFileMakerFunction(FoldCase(token.text))) {
            return CalcError{kCalcUnknownFunction, name + where +
                                                       " is one of FileMaker's own functions, which qmhost lacks: it has "
                                                       "only " + known};
        }
        if (called) return CalcError{kCalcUnknownFunction, "unknown function " + name + where + ": qmhost has only " + known};
        return CalcError{kCalcUnknownFunction,
                         "unknown name " + name + where + ": qmhost has no fields, and its only names are " + known};
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    int depth_ = 0;
};

bool IsTemporal(fmx::int32 type) {
    return type == fmx::kDTDate || type == fmx::kDTTime || type == fmx::kDTTimeStamp;
}

// Seconds of the midnight of a date argument: a date or timestamp, or a day number.
double MidnightOf(const HostData& value) {
    // Rounds down rather than toward zero, so a moment before the first day also goes back to the
    // start of its own day.
    if (value.type == fmx::kDTDate || value.type == fmx::kDTTimeStamp) {
        return std::floor(StampOf(value).seconds / kSecondsPerDay) * kSecondsPerDay;
    }
    // Day 1 is second 0, hence the minus one. The fraction is dropped first: 2.7 counts as day 2,
    // which starts one day's worth of seconds in.
    return (std::trunc(NumberOf(value).value) - 1) * kSecondsPerDay;
}

// Seconds of a time argument: the time of day of a time or timestamp, or a number of seconds.
double SecondsOf(const HostData& value) {
    if (value.type == fmx::kDTTimeStamp) return StampOf(value).seconds - MidnightOf(value);
    // A time is taken whole, even beyond a day. Put on a date by Timestamp, a time of 30 hours
    // lands at 6:00 on the following day.
    return value.type == fmx::kDTTime ? StampOf(value).seconds : NumberOf(value).value;
}

// Walks the finished tree without changing it. It keeps only a reference to the environment, which
// must outlive it.
class Evaluator {
   public:
    explicit Evaluator(const HostExprEnv& env) : env_(env) {}

    void Run(const Node& node, HostData& out) {
        switch (node.kind) {
            case Node::Literal:
                out = node.value;
                return;
            case Node::Call:
                return Call(node, out);
            case Node::BuiltinCall:
                return BuiltinCall(node, out);
            case Node::Negate:
                // The operand is read as a number whatever its type, so negating a date gives a
                // plain negative day number, not a date.
                SetNumber(out, -NumberOf(Value(*node.children[0])).value, fmx::kDTNumber);
                return;
            case Node::Not:
                SetBoolean(out, !AsBoolean(Value(*node.children[0])));
                return;
            case Node::Chain:
                return Chain(node, out);
        }
    }

   private:
    HostData Value(const Node& node) {
        HostData value;
        Run(node, value);
        return value;
    }

    // Truth values are ordinary numbers, 1 or 0, so they can be used in arithmetic and joined to
    // text like any other number.
    static void SetBoolean(HostData& out, bool b) { SetNumber(out, b ? 1 : 0, fmx::kDTNumber); }

    // Left to right; "and" and "or" skip what cannot change their answer.
    void Chain(const Node& node, HostData& out) {
        HostData value = Value(*node.children[0]);
        for (size_t i = 0; i < node.ops.size(); ++i) {
            const Node& operand = *node.children[i + 1];
            const char16_t op = node.ops[i];
            if (op == 'A' || op == 'O') {
                // "or" is settled by a true left side, "and" by a false one. In "0 and F", false
                // equals (op == 'O'), which is false too, so F is not evaluated and the answer is
                // 0. Only that one operand is skipped: in "1 or F xor 1" the last operand still
                // runs and the result is 0.
                const bool decided = AsBoolean(value) == (op == 'O');
                SetBoolean(value, decided ? op == 'O' : AsBoolean(Value(operand)));
            } else if (op == 'X') {
                // The right side can change the answer whatever the left side is, so it is always
                // evaluated.
                SetBoolean(value, AsBoolean(value) != AsBoolean(Value(operand)));
            } else {
                // Binary reads `value` by reference as its left operand, so the result is built
                // separately and moved in afterwards.
                HostData next;
                Binary(op, value, Value(operand), next);
                value = std::move(next);
            }
        }
        out = std::move(value);
    }

    void Call(const Node& node, HostData& out) {
        HostDataVect parameters;
        // All arguments are evaluated, in source order, before the function is called, so an error
        // in one of them means the call does not happen.
        for (const NodePtr& child : node.children) {
            auto value = std::make_unique<HostData>();
            Run(*child, *value);
            parameters.items.push_back(std::move(value));
        }
        HostData result;
        std::string message;
        const fmx::errcode code = CallFunction(node.callable, env_, parameters, result, message);
        // The message is tested before the code. With a message the failure becomes an error and
        // the result is dropped; a non-zero code without one is the function's own answer, whose
        // result is kept.
        if (!message.empty()) throw CalcError{code, message};
        if (code != 0) throw CallStopped{code, std::move(result)};
        out = std::move(result);
    }

    void BuiltinCall(const Node& node, HostData& out) {
        std::vector<HostData> a;
        for (const NodePtr& child : node.children) a.push_back(Value(*child));
        switch (node.builtin) {
            case Builtin::Date: {
                // FileMaker's order is month, day, year, while SecondsOfDate takes the year first,
                // hence the indexes 2, 0, 1.
                const double seconds =
                    SecondsOfDate(NumberOf(a[2]).value, NumberOf(a[0]).value, NumberOf(a[1]).value);
                // NaN is passed on as a number, so it does not reach the date formatting. The
                // trailing void() lets a void function return in the same statement although
                // SetNumber yields a bool.
                if (std::isnan(seconds)) return SetNumber(out, NAN, fmx::kDTNumber), void();
                SetTemporal(out, seconds, fmx::kDTDate);
                return;
            }
            case Builtin::Time:
                // Parts are simply added and may exceed their usual range: 1 hour and 90 minutes
                // make 3600 + 5400 = 9000 seconds, which is 2:30:00.
                SetTemporal(out, NumberOf(a[0]).value * 3600 + NumberOf(a[1]).value * 60 + NumberOf(a[2]).value,
                            fmx::kDTTime);
                return;
            case Builtin::Timestamp:
                // The first argument gives only its day and the second only its time, so two
                // timestamps can be passed to combine the date of one with the time of the other.
                SetTemporal(out, MidnightOf(a[0]) + SecondsOf(a[1]), fmx::kDTTimeStamp);
                return;
            case Builtin::True:
            case Builtin::False:
                SetBoolean(out, node.builtin == Builtin::True);
                return;
            case Builtin::None:
                return;
        }
    }

    static void Binary(char16_t op, const HostData& l, const HostData& r, HostData& out) {
        const double a = NumberOf(l).value, b = NumberOf(r).value;
        switch (op) {
            case '&': {
                // Works on a copy, because TextOf refers to text that other values may share.
                // Numbers are joined in their text form: 1 & 2 gives "12".
                std::u16string text = TextOf(l).units;
                text += TextOf(r).units;
                SetText(out, std::move(text));
                return;
            }
            case '+':
            case '-':
                // A date, time or timestamp moved by a number stays one (days for a date, seconds otherwise).
                if (IsTemporal(l.type) && !IsTemporal(r.type)) {
                    SetNumber(out, op == '+' ? a + b : a - b, l.type);
                } else {
                    // Two temporal values, or one on the right only, give a plain number: date
                    // minus date is a count of days, and 1 + date is a day number.
                    SetNumber(out, op == '+' ? a + b : a - b, fmx::kDTNumber);
                }
                return;
            case '*':
                return SetNumber(out, a * b, fmx::kDTNumber), void();
            case '/':
                // Division by zero gives NaN rather than infinity. NaN counts as false, and in
                // comparisons as unequal to everything.
                return SetNumber(out, b == 0 ? NAN : a / b, fmx::kDTNumber), void();
            case '^':
                return SetNumber(out, std::pow(a, b), fmx::kDTNumber), void();
            default:
                // The parser lets only the six comparison operators get this far.
                SetBoolean(out, Compare(op, l, r));
                return;
        }
    }

    // Texts compare without regard to case, as FileMaker compares them; anything else as numbers.
    static bool Compare(char16_t op, const HostData& l, const HostData& r) {
        int order;
        // One side that is not text is enough for a numeric comparison. "10" = 10 compares
        // numbers, while "10" < "9" compares two texts and is true, because "1" comes before "9".
        if (l.type == fmx::kDTText && r.type == fmx::kDTText) {
            const int c = FoldCase(TextOf(l).units).compare(FoldCase(TextOf(r).units));
            order = c < 0 ? -1 : c > 0 ? 1 : 0;
        } else {
            const double a = NumberOf(l).value, b = NumberOf(r).value;
            // Without this test NaN would be neither less nor greater, so the order would come out
            // as 0 and it would equal every number.
            if (std::isnan(a) || std::isnan(b)) return op == 0x2260;
            order = a < b ? -1 : a > b ? 1 : 0;
        }
        switch (op) {
            case '=': return order == 0;
            case 0x2260: return order != 0;
            case '<': return order < 0;
            case '>': return order > 0;
            case 0x2264: return order <= 0;
            default: return order >= 0;  // ≥
        }
    }

    const HostExprEnv& env_;
};

// A plug-in function that evaluates a calculation does so inside the outer Evaluate on the same
// thread, so the count must outlast single calls. Other threads have counts of their own.
thread_local int t_evaluationDepth = 0;

// The destructor lowers the count on every way out of Evaluate, exceptions included; a missed step
// would use up the limit for the rest of the thread's life.
struct EvaluationDepth {
    EvaluationDepth() { ++t_evaluationDepth; }
    ~EvaluationDepth() { --t_evaluationDepth; }
};

}  // namespace

fmx::errcode Evaluate(const HostExprEnv& env, std::u16string_view calculation, HostData& result,
                      std::string& message) {
    // Counted before the check below, so 32 calculations may be active at once on a thread and the
    // 33rd is refused.
    EvaluationDepth depth;
    try {
        if (t_evaluationDepth > kMaxEvaluationDepth) {
            throw CalcError{kCalcGenericError, "calculations nested too deeply through plug-in functions"};
        }
        // Lexing and parsing finish before evaluation begins, so a syntax error anywhere means
        // that no function has run. The tree owns all it needs and outlives the temporary parser.
        NodePtr root = Parser(Lexer(calculation).Tokens()).Calculation();
        // Evaluated into a local value, so the caller's result is replaced only once the whole
        // calculation has succeeded.
        HostData value;
        Evaluator(env).Run(*root, value);
        result = std::move(value);
        return 0;
    } catch (const CalcError& error) {
        message = error.message;
        // The caller's object may still hold an older value, which must not pass for the outcome
        // of a failed calculation.
        ClearData(result);
        return error.code;
    } catch (CallStopped& stopped) {
        // Caught by non-const reference so that the result can be moved out. The message is left
        // as the caller passed it.
        result = std::move(stopped.result);
        return stopped.code;
    }
}

}  // namespace host
}  // namespace qmhost

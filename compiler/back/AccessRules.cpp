// Access-condition rules: the rule expressions with their constant arithmetic, qualified (per
// access type) lists, the ACR statement, the conversion of parsed rules into ACR components
// (equal anonymous rules are shared), the rule body of an ACR record and the read-denial test.
#include "compiler/back/Components.h"

#include "compiler/front/Compilation.h"
#include "compiler/front/Expression.h"

namespace compiler {

namespace {

// A rule as parsed, before its operands become components.
struct AcrNode {
    uint8_t type = acrNever;
    std::vector<std::unique_ptr<AcrNode>> children;
    // For acrQualified nodes, masks[i] holds the access bits that children[i] answers for, so both
    // vectors must grow together. In other nodes it stays empty.
    std::vector<uint8_t> masks;  // qualified entries
    // Set once a qualified list has had its default entry, the one without access types. No
    // further entry may follow it.
    bool completed = false;
    // The component named in parentheses, as in Verify(...) or Flag(...). The node does not own
    // it.
    SVComponent* target = nullptr;
    int32_t value = 0;
    std::string text;
};
using AcrPtr = std::unique_ptr<AcrNode>;

AcrPtr Node(uint8_t type)
{
    auto node = std::make_unique<AcrNode>();
    node->type = type;
    return node;
}

AcrPtr Integer(int32_t value)
{
    AcrPtr node = Node(acrInteger);
    node->value = value;
    return node;
}

// The value of a constant subtree: And and Or fold bitwise, Not complements within 16 bits.
int32_t Fold(Compilation& c, const AcrNode& node)
{
    switch (node.type) {
    case acrInteger: return node.value;
    case acrAnd: {
        int32_t value = 0xFFFF;
        for (const auto& child : node.children)
            value &= Fold(c, *child);
        return value;
    }
    case acrOr: {
        int32_t value = 0;
        for (const auto& child : node.children)
            value |= Fold(c, *child);
        return value;
    }
    // The mask keeps the result non-negative: Not 5 gives 0xFFFA (65530), not -6.
    case acrNot: return ~Fold(c, *node.children.front()) & 0xFFFF;
    // Text, Always, Verify(...) and the like have no numeric value, so using one as an arithmetic
    // operand ends here.
    default: ReportFatalError(c, 388);
    }
}

bool IsAccessType(int kind)
{
    return kind == kwRead || kind == kwWrite || kind == kwExecute || kind == kwDelete || kind == kwGrant;
}

uint8_t AccessBit(int kind)
{
    switch (kind) {
    case kwRead: return atRead;
    case kwWrite: return atWrite;
    case kwExecute: return atExecute;
    case kwDelete: return atDelete;
    // The caller tests IsAccessType first, so Grant is the one kind left for the default.
    default: return atGrant;
    }
}

// Write Once as the next two tokens (both stay unread).
bool WriteOnceNext(Compilation& c)
{
    SourceInput& in = c.source;
    if (!in.IsNext(kwWrite))
        return false;
    Token* write = in.CurrentTokenPointer();
    in.SkipToken();
    const bool once = in.IsNext(kwOnce);
    // Write is put back even when Once does not follow, so that the caller can still read it as an
    // access type.
    in.UngetToken(write);
    return once;
}

AcrPtr ParseOr(Compilation& c);
AcrPtr ParsePrimary(Compilation& c);

// A qualified list; `covered` holds the access types that earlier lines of the statement named.
AcrPtr ParseQualifiedList(Compilation& c, uint8_t covered, bool dropUnusedDefault)
{
    SourceInput& in = c.source;
    AcrPtr list = Node(acrQualified);
    // Each pass reads one entry, "types: rule" or a bare default rule. Entries are separated by
    // semicolons.
    for (;;) {
        // Reached after a semicolon that follows the default entry. The default already took the
        // remaining access types, so another entry is an error.
        if (list->completed)
            ReportFatalError(c, 389);
        uint8_t mask = 0;
        bool typed = false, open = false;
        // WriteOnceNext must run first: it loads the next token that CurrentTokenPointer then
        // shows, and it keeps Write Once from being taken for the access type Write.
        while (!WriteOnceNext(c) && IsAccessType(in.CurrentTokenPointer()->kind)) {
            in.SkipToken();
            mask |= AccessBit(in.CurrentTokenPointer()->kind);
            typed = true;
            open = in.Accept(tkComma);
            if (open)
                continue;
            in.Expect(tkColon);
            break;
        }
        // A list broken off after a comma.
        if (open)
            ReportFatalError(c, 387);
        AcrPtr rule = ParseOr(c);
        // An entry without types is the default and gets what is still uncovered. In "Read: A; B",
        // B applies to the bits of atAll other than atRead.
        if (!typed) {
            mask = static_cast<uint8_t>(atAll & ~covered);
            list->completed = true;
            if (mask == 0) {
                ReportWarning(c, 386);
                // Dropping the rule leaves the list completed, so the statement still refuses
                // later lines. When it is kept, the entry carries mask 0 and matches no access
                // type.
                if (dropUnusedDefault)
                    rule.reset();
            }
        }
        covered |= mask;
        if (rule) {
            list->masks.push_back(mask);
            list->children.push_back(std::move(rule));
        }
        if (!in.Accept(tkSemicolon))
            return list;
    }
}

AcrPtr ComponentOperand(Compilation& c, uint8_t type, int componentType)
{
    SourceInput& in = c.source;
    in.Expect(tkLeftParen);
    AcrPtr node = Node(type);
    node->target = ParseComponentReference(c, componentType);
    in.Expect(tkRightParen);
    return node;
}

AcrPtr ParsePrimary(Compilation& c)
{
    SourceInput& in = c.source;
    // Tested before the access types, because a plain Write would otherwise start a qualified
    // list.
    if (WriteOnceNext(c)) {
        in.SkipToken();
        in.SkipToken();
        return Node(acrWriteOnce);
    }
    if (in.Accept(kwAlways))
        return Node(acrAlways);
    if (in.Accept(kwNever))
        return Node(acrNever);
    while (in.Accept(tkPlus)) {
    }
    if (in.Accept(tkLeftParen)) {
        AcrPtr inner = ParseOr(c);
        in.Expect(tkRightParen);
        return inner;
    }
    // Negating as unsigned avoids signed overflow: the smallest 32-bit value maps to itself. Fold
    // refuses an operand that is not constant. The operand is a primary, so the minus binds
    // tighter than any binary operator.
    if (in.Accept(tkMinus))
        return Integer(static_cast<int32_t>(0u - static_cast<uint32_t>(Fold(c, *ParsePrimary(c)))));
    if (in.Accept(kwAbs)) {
        const int32_t value = Fold(c, *ParsePrimary(c));
        return Integer(value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value);
    }
    // Not stays a tree node instead of being folded, since its operand may be a rule such as
    // Verify(...). Fold evaluates it if arithmetic needs the number.
    if (in.Accept(kwNot)) {
        AcrPtr node = Node(acrNot);
        node->children.push_back(ParsePrimary(c));
        return node;
    }
    if (in.Accept(tkInteger))
        return Integer(static_cast<int32_t>(in.CurrentTokenPointer()->value));
    if (in.Accept(tkString)) {
        AcrPtr node = Node(acrText);
        node->text = in.CurrentTokenPointer()->name;
        return node;
    }
    if (in.Accept(tkConstant)) {
        const auto& constant = static_cast<const ConstantSymbol&>(*in.CurrentTokenPointer());
        if (constant.valueKind == dkSingle)
            ReportFatalError(c, 388);
        if (constant.valueKind == dkString || constant.valueKind == dkFixedString) {
            AcrPtr node = Node(acrText);
            node->text = constant.text;
            return node;
        }
        // A number stays a plain integer here. It becomes an ACR reference number only if it is
        // still a whole rule or an operand of one at conversion.
        return Integer(static_cast<int32_t>(constant.value));
    }
    // Maps each keyword to its rule type and to the kind of component that its parentheses must
    // name.
    static constexpr struct {
        int keyword;
        uint8_t type;
        uint8_t componentType;
    } kOperands[] = {
        {kwVerify, acrVerify, ctKey},         {kwExtAuth, acrExtAuth, ctKey},
        {kwSMEnc, acrSMEnc, ctKey},           {kwSMMac, acrSMMac, ctKey},
        {kwPrivilege, acrPrivilege, ctPrivilege}, {kwFlag, acrFlag, ctFlag},
        {kwSigned, acrSigned, ctKey},         {kwApplication, acrApplication, ctFile},
        {kwSecTrans, acrSecTrans, ctKey},
    };
    for (const auto& operand : kOperands) {
        if (in.Accept(operand.keyword))
            return ComponentOperand(c, operand.type, operand.componentType);
    }
    // Called for its look-ahead alone: the result is ignored, and the next token becomes the
    // current one for the test below.
    in.IsNext(tkInvalid);
    // A list met inside an expression starts with nothing covered. The first rule line of an ACR
    // statement also arrives here through ParseOr, so its unused default is kept with mask 0.
    if (IsAccessType(in.CurrentTokenPointer()->kind))
        return ParseQualifiedList(c, 0, false);
    ReportFatalError(c, 388);
}

// Binary operators on constants, by precedence level from the lowest.
int32_t Apply(Compilation& c, int op, int32_t a, int32_t b)
{
    const auto ua = static_cast<uint32_t>(a);
    // A negative count becomes a very large unsigned one. Shl by -1 therefore gives 0, while Rol
    // by -1 reduces to 31 places, the same as Ror by 1.
    const auto count = static_cast<uint32_t>(b);
    switch (op) {
    case kwXor: return a ^ b;
    // Comparisons yield -1 for true, all bits set, and 0 for false.
    case tkEqual: return a == b ? -1 : 0;
    case tkNotEqual: return a != b ? -1 : 0;
    case tkLess: return a < b ? -1 : 0;
    case tkLessEqual: return a <= b ? -1 : 0;
    case tkGreater: return a > b ? -1 : 0;
    case tkGreaterEqual: return a >= b ? -1 : 0;
    case kwShl: return count >= 32 ? 0 : static_cast<int32_t>(ua << count);
    // This shift keeps the sign, and counts of 32 or more act as 31 because a larger shift is
    // undefined in C++: -8 Shr 40 gives -1.
    case kwShr: return a >> (count >= 32 ? 31 : count);
    case kwShrL: return count >= 32 ? 0 : static_cast<int32_t>(ua >> count);
    case kwRol: {
        const uint32_t n = count % 32;
        // A rotation by 0 is split off because it would shift right by 32, which is undefined.
        return static_cast<int32_t>(n ? (ua << n) | (ua >> (32 - n)) : ua);
    }
    case kwRor: {
        const uint32_t n = count % 32;
        return static_cast<int32_t>(n ? (ua >> n) | (ua << (32 - n)) : ua);
    }
    case kwRolB:
    case kwRorB: {
        // Only the low byte turns, and the upper 24 bits stay. A right rotation by n is done as a
        // left one by 8 - n: 0x1281 RolB 1 gives 0x1203, and RorB 1 gives 0x12C0.
        uint32_t n = count % 8;
        if (op == kwRorB)
            n = (8 - n) % 8;
        const uint32_t low = ua & 0xFF;
        const uint32_t rotated = ((low << n) | (low >> (8 - n))) & 0xFF;
        return static_cast<int32_t>((ua & ~0xFFu) | rotated);
    }
    case tkPlus: return static_cast<int32_t>(ua + count);
    case tkMinus: return static_cast<int32_t>(ua - count);
    case tkMultiply: return static_cast<int32_t>(static_cast<int64_t>(a) * b);
    case tkDivide:
    case kwMod:
        // The fold has no run time to trap: a zero divisor is refused here.
        if (b == 0)
            ReportFatalError(c, 200);
        // Dividing in 64 bits covers the smallest 32-bit value divided by -1, whose quotient does
        // not fit in 32 bits and would overflow.
        if (op == tkDivide)
            return static_cast<int32_t>(static_cast<int64_t>(a) / b);
        return static_cast<int32_t>(static_cast<int64_t>(a) % b);
    default: VQ_COMPILER_FAULT(c);
    }
}

template <size_t N>
int AcceptOneOf(SourceInput& in, const int (&operators)[N])
{
    for (int op : operators) {
        if (in.Accept(op))
            return op;
    }
    return 0;
}

template <size_t N>
AcrPtr ParseConstantLevel(Compilation& c, AcrPtr (*operand)(Compilation&), const int (&operators)[N])
{
    AcrPtr left = operand(c);
    // Operators of one level group from the left: 100 / 10 / 5 gives 2. Without an operator the
    // operand is returned unfolded, which is how rules and text pass through the arithmetic
    // levels.
    while (int op = AcceptOneOf(c.source, operators)) {
        const int32_t a = Fold(c, *left);
        left = Integer(Apply(c, op, a, Fold(c, *operand(c))));
    }
    return left;
}

AcrPtr ParseMultiplicative(Compilation& c)
{
    static constexpr int kOperators[] = {tkMultiply, tkDivide, kwMod};
    return ParseConstantLevel(c, ParsePrimary, kOperators);
}

// Has its own loop instead of ParseConstantLevel because plus also joins two texts, so a path can
// be built from string constants. Mixing text with a number, or subtracting text, is refused.
AcrPtr ParseAdditive(Compilation& c)
{
    static constexpr int kOperators[] = {tkPlus, tkMinus};
    AcrPtr left = ParseMultiplicative(c);
    while (int op = AcceptOneOf(c.source, kOperators)) {
        AcrPtr right = ParseMultiplicative(c);
        const bool leftText = left->type == acrText, rightText = right->type == acrText;
        if (leftText || rightText) {
            if (!leftText || !rightText || op != tkPlus)
                ReportFatalError(c, 388);
            left->text += right->text;
            continue;
        }
        left = Integer(Apply(c, op, Fold(c, *left), Fold(c, *right)));
    }
    return left;
}

AcrPtr ParseShift(Compilation& c)
{
    static constexpr int kOperators[] = {kwShl, kwShr, kwShrL, kwRol, kwRor, kwRolB, kwRorB};
    return ParseConstantLevel(c, ParseAdditive, kOperators);
}

AcrPtr ParseRelational(Compilation& c)
{
    static constexpr int kOperators[] = {tkLess, tkLessEqual, tkGreater, tkGreaterEqual};
    return ParseConstantLevel(c, ParseShift, kOperators);
}

AcrPtr ParseEquality(Compilation& c)
{
    static constexpr int kOperators[] = {tkEqual, tkNotEqual};
    return ParseConstantLevel(c, ParseRelational, kOperators);
}

// Gathers a chain into one flat node: A And B And C has three children. A single operand is
// returned without a wrapper. Nothing is folded yet, because "1 Or 2" as a rule joins the ACRs
// numbered 1 and 2, whereas in "(1 Or 2) + 4" Fold turns it into 3 and the sum is 7.
AcrPtr ParseJoined(Compilation& c, AcrPtr (*operand)(Compilation&), int keyword, uint8_t type)
{
    AcrPtr first = operand(c);
    if (!c.source.IsNext(keyword))
        return first;
    AcrPtr joined = Node(type);
    joined->children.push_back(std::move(first));
    while (c.source.Accept(keyword))
        joined->children.push_back(operand(c));
    return joined;
}

AcrPtr ParseAnd(Compilation& c)
{
    return ParseJoined(c, ParseEquality, kwAnd, acrAnd);
}

// Xor works on constants alone, yet it sits between And and Or, so an And rule passes through
// unchanged when no Xor follows.
AcrPtr ParseXor(Compilation& c)
{
    static constexpr int kOperators[] = {kwXor};
    return ParseConstantLevel(c, ParseAnd, kOperators);
}

AcrPtr ParseOr(Compilation& c)
{
    return ParseJoined(c, ParseXor, kwOr, acrOr);
}

// ---- Conversion into components --------------------------------------------------------------------

SVComponent* AcrToComponent(Compilation& c, const AcrNode& node);

// The ACR named by a constant: a reference number or a path.
SVComponent* NamedAcr(Compilation& c, const AcrNode& node)
{
    if (node.type == acrInteger) {
        if (node.value < 1 || node.value > 0xFFFF)
            ReportFatalError(c, 348);
        for (SVComponent* acr : Definitions(c).acrs) {
            if (acr->GetDefinition().reference == static_cast<uint32_t>(node.value))
                return acr;
        }
        ReportFatalError(c, 332, "ACR", node.value);
    }
    if (node.text.find('\0') != std::string::npos || node.text.empty())
        ReportFatalError(c, 330);
    // A path longer than 254 characters is not looked up and is reported as not found.
    SVComponent* acr = node.text.size() <= 254 ? FindNamedComponent(c, ctAcr, node.text) : nullptr;
    if (!acr)
        ReportFatalError(c, 331, "ACR", node.text);
    return acr;
}

// Converts the children first, so the components of inner rules exist, and their actions are
// queued, before those of the outer rule.
void ConvertRule(Compilation& c, const AcrNode& node, AcrDefinition& rule)
{
    rule.hasRule = true;
    rule.type = node.type;
    rule.children.clear();
    for (const auto& child : node.children)
        rule.children.push_back(AcrToComponent(c, *child));
    rule.masks = node.masks;
    rule.completed = node.completed;
    rule.target = node.target;
}

// Returns an existing ACR for a number or path. For other rules it reuses an equal anonymous ACR
// or creates one without parent or name.
SVComponent* AcrToComponent(Compilation& c, const AcrNode& node)
{
    if (node.type == acrInteger || node.type == acrText)
        return NamedAcr(c, node);
    auto rule = std::make_unique<AcrDefinition>();
    ConvertRule(c, node, *rule);
    for (SVComponent* acr : Definitions(c).acrs) {
        // Named ACRs are passed over even if their rule is equal; sharing is limited to anonymous
        // ones.
        if (acr->anonymous && DefinitionAs<AcrDefinition>(*acr).SameRule(*rule))
            return acr;
    }
    rule->create = coOnce;
    SVComponent* acr = CreateComponent(c, ctAcr, nullptr, std::string(), std::move(rule));
    AddComponentAction(c, *acr, false, std::string());
    return acr;
}

// Application, Privilege or Flag followed by "(" begins a rule line, not a statement.
bool RuleWordOpensLine(Compilation& c)
{
    SourceInput& in = c.source;
    in.IsNext(tkInvalid);
    const int kind = in.CurrentTokenPointer()->kind;
    if (kind != kwApplication && kind != kwPrivilege && kind != kwFlag)
        return false;
    Token* word = in.CurrentTokenPointer();
    in.SkipToken();
    const bool rule = in.IsNext(tkLeftParen);
    // The word goes back in either case, so the rule parser or the next statement reads it afresh.
    in.UngetToken(word);
    return rule;
}

}  // namespace

bool AcrDefinition::SameRule(const AcrDefinition& other) const
{
    // Children are compared as pointers. That suffices because equal inner rules were already
    // reduced to one shared component. Order counts: A And B differs from B And A.
    return hasRule == other.hasRule && type == other.type && children == other.children && masks == other.masks &&
           target == other.target;
}

void AcrDefinition::Merge(Compilation& c, const ComponentDefinition& redefinition)
{
    const auto& other = static_cast<const AcrDefinition&>(redefinition);
    // A redefinition without a rule keeps the earlier one.
    if (!other.hasRule)
        return;
    // A rule may be replaced only by one of the same type, for example And by And. The new
    // operands then replace the old ones and are not added to them.
    if (hasRule && type != other.type)
        ReportFatalError(c, 393);
    hasRule = true;
    type = other.type;
    children = other.children;
    masks = other.masks;
    completed = other.completed;
    target = other.target;
}

SVComponent* ParseLockAcr(Compilation& c)
{
    AcrPtr tree = ParseOr(c);
    // A number or path gives the named ACR itself here, with no acrRuleOf component in between.
    return AcrToComponent(c, *tree);
}

void ParseAcrStatement(Compilation& c)
{
    SourceInput& in = c.source;
    const std::string path = ParseComponentPath(c);
    std::string last;
    SVComponent* parent = ResolveParentPath(c, path, last);
    if (!parent)
        ReportFatalError(c, 328);
    SVComponent* existing = FindComponent(Definitions(c).acrs, parent, last);
    auto definition = std::make_unique<AcrDefinition>();
    AcrPtr rule;
    bool complete = false;
    uint8_t covered = 0;
    // Each pass takes one line, either an attribute or a part of the rule. The rule stays a parse
    // tree until the lines end, because later lines may extend a qualified list.
    for (;;) {
        if (!NextAttribute(c) && !RuleWordOpensLine(c))
            break;
        if (ParseCreateOption(c, *definition, existing, ctAcr, path) ||
            ParseLockAttribute(c, *definition, ctAcr, path) || ParseRefAttribute(c, *definition, existing, ctAcr, path))
            continue;
        // Decided before parsing, while the tokens are still unread.
        const bool qualified = !WriteOnceNext(c) && IsAccessType(in.CurrentTokenPointer()->kind);
        if (!rule) {
            rule = ParseOr(c);
            // Only a qualified list without a default can be continued on later lines; any other
            // rule is finished after its first line.
            complete = !(rule->type == acrQualified && !rule->completed);
            // ParseOr does not hand back which types the list named, so they are collected again
            // from its masks.
            for (uint8_t mask : rule->masks)
                covered |= mask;
            continue;
        }
        if (complete && qualified)
            ReportFatalError(c, 389);
        if (complete)
            ReportFatalError(c, 390);
        if (qualified) {
            // Passing covered makes a default on this line skip types named on earlier lines.
            // After "Read: A", the line "Write: B; C" gives C the access types other than Read and
            // Write.
            AcrPtr line = ParseQualifiedList(c, covered, true);
            for (size_t i = 0; i < line->children.size(); ++i) {
                if (line->masks[i] == 0)
                    continue;
                covered |= line->masks[i];
                rule->masks.push_back(line->masks[i]);
                rule->children.push_back(std::move(line->children[i]));
            }
            complete = rule->completed = line->completed;
            continue;
        }
        // A line without access types is the default for the open list. It is parsed before the
        // mask is tested, so its tokens are consumed even when the rule turns out to be unused.
        AcrPtr fallback = ParseOr(c);
        const auto mask = static_cast<uint8_t>(atAll & ~covered);
        complete = rule->completed = true;
        if (mask == 0) {
            ReportWarning(c, 386);
            continue;
        }
        covered |= mask;
        rule->masks.push_back(mask);
        rule->children.push_back(std::move(fallback));
    }
    // A missing rule is accepted when the ACR already exists or the statement says it must not be
    // created.
    if (!rule && !existing && definition->create != coNever)
        ReportFatalError(c, 388);
    if (rule) {
        // The declared ACR needs a definition of its own, so a bare number or path becomes an
        // acrRuleOf that points to the named ACR.
        if (rule->type == acrInteger || rule->type == acrText) {
            definition->hasRule = true;
            definition->type = acrRuleOf;
            definition->target = NamedAcr(c, *rule);
        } else {
            ConvertRule(c, *rule, *definition);
        }
    }
    if (existing) {
        // The existing component stays in place, so pointers to it remain valid; just its
        // definition is updated.
        MergeRedefinition(c, *existing, *definition);
        AddComponentAction(c, *existing, true, path);
        return;
    }
    SVComponent* acr = CreateComponent(c, ctAcr, parent, last, std::move(definition));
    AddComponentAction(c, *acr, false, path);
}

// Decides from the rule alone whether reading counts as denied, recursing through its operands.
// The pointer must not be null. An ACR without a rule denies.
bool AcrDeniesRead(const SVComponent* acr)
{
    const auto& rule = static_cast<const AcrDefinition&>(acr->GetDefinition());
    if (!rule.hasRule)
        return true;
    switch (rule.type) {
    case acrNever: return true;
    case acrAlways:
    case acrWriteOnce:
    case acrFlag: return false;
    case acrAnd:
        // One denying operand is enough for And, whereas Or denies only if none of its operands
        // allows.
        for (const SVComponent* child : rule.children) {
            if (AcrDeniesRead(child))
                return true;
        }
        return false;
    case acrOr:
        for (const SVComponent* child : rule.children) {
            if (!AcrDeniesRead(child))
                return false;
        }
        return true;
    case acrNot: return !AcrDeniesRead(rule.children.front());
    case acrRuleOf: return AcrDeniesRead(rule.target);
    case acrQualified:
        for (size_t i = 0; i < rule.children.size(); ++i) {
            // Entries without the read bit have no say. A list holding just "Write: Always"
            // therefore denies reading.
            if ((rule.masks[i] & atRead) && !AcrDeniesRead(rule.children[i]))
                return false;
        }
        return true;
    // The remaining types, such as Verify, ExtAuth and Privilege, count as denying.
    default: return true;
    }
}

}  // namespace compiler

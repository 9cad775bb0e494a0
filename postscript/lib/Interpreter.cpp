/*
 * Runs PostScript programs buffer by buffer: runLoop takes the next object from the execution
 * stack or, when that is empty, from the parser, and executes it or pushes it onto the operand
 * stack. Executed objects, stack entries and bodies are counted against budgets; running out sets
 * a flag and throws, and the outermost run then clears the stacks. Between two objects of the
 * outermost run, reclaim marks what the roots reach and sweeps both memory spaces. The operators
 * must be registered before any program runs, because names are resolved through the dictionaries.
 */
#include "Interpreter.h"

#include "ComparisonOperators.h"
#include "CompositeOperators.h"
#include "ConvertOperators.h"
#include "DebugOutput.h"
#include "DictionaryOperators.h"
#include "ExecOperators.h"
#include "Ex.h"
#include "Format.h"
#include "FileOperators.h"
#include "GeneratedOps.h"
#include "IfOperators.h"
#include "ImplementedGenOps.h"
#include "LoopOperators.h"
#include "MathOperators.h"
#include "MatrixOperators.h"
#include "OutputOperators.h"
#include "StackOperators.h"
#include "StandardEncoding.h"
#include "StopOperators.h"

#include <algorithm>
#include <map>

Interpreter::Interpreter()
    : operandStack("Operand Stack"),
      executionStack("Execution Stack"),
      deferredStack("Deferred execution stack"),
      saveLevel(1),
      suspend(false) {
    // The order matters from here on: registration writes into the dictionary set, and the parser
    // is given a reference to it.
    dictionaries.reset(new DictionarySet(spaces));
    implementation.reset(new ImplementedGenOps(this));
    // The generated operators go in first, so a hand-written operator of the same name, registered
    // two lines below, replaces its generated one.
    registerGeneratedOperators(*dictionaries);
    parser.reset(new Parser(spaces, *dictionaries));
    registerLanguageOperators();
    DictionaryData* system = dictionaries->systemBody;
    system->define("systemdict", dictionaries->systemdict);
    system->define("globaldict", dictionaries->globaldict);
    system->define("userdict", dictionaries->userdict);
    system->define("errordict", dictionaries->errordict);
    system->define("languagelevel", new IntegerObject(2));
    system->define("version", newString("49"));
}

// Members are destroyed in reverse order of declaration, which would take the dictionaries and the
// memory spaces before the stacks. The stacks are therefore emptied by hand while both still
// exist.
Interpreter::~Interpreter() {
    operandStack.releaseAll();
    executionStack.releaseAll();
    deferredStack.releaseAll();
    parser.reset();
    dictionaries.reset();
}

void Interpreter::registerLanguageOperators() {
    // The registration order of the hand-written operators.
    registerOperator(new LeftCurlyBraceOperator());
    registerOperator(new RightCurlyBraceOperator());
    registerOperator(new LeftSquareBracketOperator());
    registerOperator(new RightSquareBracketOperator());
    registerOperator(new MarkOperator());
    registerOperator(new CleartomarkOperator());
    registerOperator(new CounttomarkOperator());
    registerOperator(new WhereOperator());
    registerOperator(new KnownOperator());
    registerOperator(new IfElseOperator());
    registerOperator(new IfOperator());
    registerOperator(new TrueOperator());
    registerOperator(new FalseOperator());
    registerOperator(new NullOperator());
    registerOperator(new NotOperator());
    registerOperator(new AndOperator());
    registerOperator(new OrOperator());
    registerOperator(new XOrOperator());
    registerOperator(new PopOperator());
    registerOperator(new GeOperator());
    registerOperator(new GtOperator());
    registerOperator(new EqOperator());
    registerOperator(new NeOperator());
    registerOperator(new LtOperator());
    registerOperator(new LeOperator());
    registerOperator(new DupOperator());
    registerOperator(new PutOperator());
    registerOperator(new GetOperator());
    registerOperator(new StoreOperator());
    registerOperator(new DictOperator());
    registerOperator(new UndefOperator());
    registerOperator(new CurrentdictOperator());
    registerOperator(new BeginOperator());
    registerOperator(new DefOperator());
    registerOperator(new ForOperator());
    registerOperator(new ForallOperator());
    registerOperator(new LoopOperator());
    registerOperator(new RepeatOperator());
    registerOperator(new ExitOperator());
    registerOperator(new EndOperator());
    registerOperator(new SubOperator());
    registerOperator(new AddOperator());
    registerOperator(new MulOperator());
    registerOperator(new DivOperator());
    registerOperator(new IdivOperator());
    registerOperator(new CosOperator());
    registerOperator(new SinOperator());
    registerOperator(new AtanOperator());
    registerOperator(new SqrtOperator());
    registerOperator(new NegOperator());
    registerOperator(new AbsOperator());
    registerOperator(new ModOperator());
    registerOperator(new BindOperator());
    registerOperator(new MatrixOperator());
    registerOperator(new IdentmatrixOperator());
    registerOperator(new ConcatmatrixOperator());
    registerOperator(new ClearOperator());
    registerOperator(new CountOperator());
    registerOperator(new CleardictstackOperator());
    registerOperator(new ExchOperator());
    registerOperator(new RollOperator());
    registerOperator(new IndexOperator());
    registerOperator(new LoadOperator());
    registerOperator(new CurrentfileOperator());
    registerOperator(new ReadOperator());
    registerOperator(new ReadlineOperator());
    registerOperator(new ReadhexstringOperator());
    registerOperator(new CurrentglobalOperator());
    registerOperator(new SetglobalOperator());
    registerOperator(new FilterOperator());
    registerOperator(new StringOperator());
    registerOperator(new ReadstringOperator());
    registerOperator(new StoppedOperator());
    registerOperator(new StopOperator());
    registerOperator(new ExecOperator());
    registerOperator(new CvxOperator());
    registerOperator(new XcheckOperator());
    registerOperator(new ArrayOperator());
    registerOperator(new PackedarrayOperator());
    registerOperator(new SetpackingOperator());
    registerOperator(new CurrentpackingOperator());
    registerOperator(new FloorOperator());
    registerOperator(new CeilingOperator());
    registerOperator(new RoundOperator());
    registerOperator(new CopyOperator());
    registerOperator(new ReadonlyOperator());
    registerOperator(new AloadOperator());
    registerOperator(new AstoreOperator());
    registerOperator(new TypeOperator());
    registerOperator(new CvrOperator());
    registerOperator(new CviOperator());
    registerOperator(new CvnOperator());
    registerOperator(new CvsOperator());
    registerOperator(new LengthOperator());
    registerOperator(new MaxlengthOperator());
    registerOperator(new PutintervalOperator());
    registerOperator(new GetintervalOperator());
    registerOperator(new StackOperator());
    registerOperator(new EqualsOperator());
    registerOperator(new DoubleEqualsOperator());
    registerOperator(new VmstatusOperator());
    registerOperator(new StatusdictOperator());
    registerOperator(new DefinefontOperator());
    registerOperator(new ResourcestatusOperator());
    registerOperator(new AnchorsearchOperator());
}

void Interpreter::budgetExhausted() {
    // A runaway program: what it left to execute and what it piled up go
    // once the run has unwound, so that the next buffer does not resume it.
    exhausted_ = true;
    throw Ex("Interpreter.cpp", 120, "Execution budget exhausted");
}

void Interpreter::memoryExhausted() {
    exhausted_ = true;
    throw Ex("CompositeOperators.cpp", 12, "Memory limit exceeded");
}

void Interpreter::stacksExhausted(const char* unit, int line, const char* message) {
    exhausted_ = true;
    throw Ex(unit, line, message);
}

// Charges in steps, so that growth by single entries seldom gets here. With 4097 entries and 4096
// covered, the target is 4097 + 1024 = 5121; the 1025 new entries cost 1025 * 64 = 65600 bytes,
// and the next charge comes only when the stacks hold more than 5121.
void Interpreter::chargeStacks() {
    size_t target = stackEntries() + kStackChargeStep;
    if (target <= stackEntriesCharged_) return;
    uint64_t bytes = (target - stackEntriesCharged_) * kStackEntryCost;
    // Tested before the subtraction: memoryBudget is unsigned and would wrap to a huge budget if
    // it went below zero.
    if (!mayCharge(bytes)) memoryExhausted();
    memoryBudget -= bytes;
    memoryCharged += bytes;
    stackEntriesCharged_ = target;
    // No reclamation: it cannot free what the stacks hold.
    if (memoryCharged > peakMemoryCharged_) peakMemoryCharged_ = memoryCharged;
}

// The reverse of chargeStacks, keeping the same step ahead so that a stack hovering around one
// depth is not charged and refunded in turn. With 5121 entries covered and 100 left, the target is
// the floor of 4096 and 1025 * 64 = 65600 bytes go back. Going below that floor would make
// stackEntriesCharged() wrap.
void Interpreter::settleStacks() {
    size_t target = std::max(stackEntries() + kStackChargeStep, kFreeStackEntries);
    if (target >= stackEntriesCharged_) return;
    // Capped at what is charged, so that memoryCharged cannot wrap below zero.
    uint64_t refund = std::min<uint64_t>((stackEntriesCharged_ - target) * kStackEntryCost, memoryCharged);
    memoryCharged -= refund;
    memoryBudget += refund;
    stackEntriesCharged_ = target;
}

void Interpreter::clearAfterExhaustion() {
    exhausted_ = false;
    operandStack.releaseAll();
    executionStack.releaseAll();
    // The three permanent dictionaries are taken before the stack is emptied and pushed back in
    // this order, which leaves userdict on top.
    Operand<PostscriptObject> system(dictionaries->systemdict), global(dictionaries->globaldict),
        user(dictionaries->userdict);
    ObjectStack& dictionaryStack = dictionaries->dictionaryStack;
    dictionaryStack.releaseAll();
    dictionaryStack.push(system.get());
    dictionaryStack.push(global.get());
    dictionaryStack.push(user.get());
    settleStacks();
}

// Stacks and the parser's unfinished work are not reset here, since they carry over from the
// previous buffer; the output text, the suspend flag and the execution budget start afresh.
void Interpreter::run(const char* bytes, size_t length) {
    output.clear();
    parser->setInput(bytes, bytes + length);
    suspend = false;
    budgetLeft_ = executionBudget_;
    // Counts nested runs and counts down on an exception too. It is declared outside the try
    // block, so the handler below still sees the depth of its own run.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(runDepth_);
    // Only the outermost run sets the memory limit; a run entered from an operator shares what is
    // left of it. With 10 MiB charged and an allowance of 64 MiB the limit is 74 MiB. The min
    // keeps the sum from wrapping when the allowance is very large.
    if (runDepth_ == 1) {
        exhausted_ = false;
        runChargeLimit_ = memoryCharged + std::min<uint64_t>(runMemoryAllowance, ~0ULL - memoryCharged);
        runStartCharge_ = peakMemoryCharged_ = memoryCharged;
    }
    try {
        runLoop();
    } catch (...) {
        // An inner run only passes the exception on with the flag still set, because the loop
        // outside it is still working on these stacks.
        if (exhausted_ && runDepth_ == 1) clearAfterExhaustion();
        if (runDepth_ == 1) settleStacks();
        throw;
    }
    if (runDepth_ == 1) settleStacks();
}

void Interpreter::runLoop() {
    for (;;) {
        // The stacks take memory as values do.
        if (stackEntries() > stackEntriesCharged_) chargeStacks();
        // Nothing is in flight here, in the outermost run: every value is on
        // a stack or in a body.
        if (bodiesMade() >= nextReclaim_ && reclaimAfterBodies != 0 && runDepth_ == 1) reclaim();
        PostscriptObject* object;
        if (!executionStack.empty()) {
            PostscriptObject* top = executionStack.peek(0);
            // The array stays on the execution stack and its position records how far it has got,
            // so it resumes at the next element after whatever that element pushed has finished.
            if (top->type == ps_array && top->executable) {
                // A procedure's step: it would push itself back and then its
                // element; taking the element in place leaves the stacks and
                // counts exactly as that would. Literal elements go to the
                // operand stack in one sweep: pushing them changes nothing
                // else.
                ArrayObject* procedure = static_cast<ArrayObject*>(top);
                const std::vector<PostscriptObject*>& elements = procedure->elements().elements();
                object = nullptr;
                while (static_cast<size_t>(procedure->position) < elements.size()) {
                    // Two per element, one for the procedure's own step and one for the element,
                    // which is not charged again when executed below. Running {1 2 add} costs 3 *
                    // 2, plus 1 when the finished procedure is popped: 7 in all.
                    spend(2);
                    PostscriptObject* element = elements[static_cast<size_t>(procedure->position++)];
                    if (element->executable) {
                        object = element;
                        break;
                    }
                    operandStack.push(element);
                }
                if (!object) {
                    spend(1);
                    object = executionStack.pop();
                    // With the flag clear the array is plain data again until runProcedure sets
                    // it. object and procedure are the same array, so the position must be reset
                    // before deleteIfUnreferenced may delete it.
                    object->executable = false;
                    procedure->position = 0;
                    deleteIfUnreferenced(object);
                    continue;
                }
            } else {
                spend(1);
                object = executionStack.pop();
            }
        } else {
            object = parser->nextToken();
            // The buffer is used up. A half-built procedure stays on the deferred stack and
            // continues with the next buffer.
            if (!object) return;
            // A procedure is being built: tokens are appended to the innermost array instead of
            // being executed, and cost no budget. Only the braces still run, since they open and
            // close the nesting.
            if (!deferredStack.empty()) {
                if (object->type == ps_name) {
                    const std::string& text = static_cast<NameObject*>(object)->text;
                    if (text.size() == 1 && (text[0] == '{' || text[0] == '}')) {
                        // Held while it runs, then deleted when nothing else counts it.
                        ++object->refCount;
                        try {
                            object->execute(*this);
                        } catch (...) {
                            releaseObject(object);
                            throw;
                        }
                        releaseObject(object);
                        continue;
                    }
                }
                static_cast<ArrayObject*>(deferredStack.peek(0))->elements().push(object);
                continue;
            }
            // Tested by hand rather than with spend, because a fresh token is on no stack and
            // would be left behind by the throw.
            if (budgetLeft_ == 0) {
                deleteIfUnreferenced(object);
                budgetExhausted();
            }
            --budgetLeft_;
        }
        if (object->executable) {
            // The extra count keeps the object alive while it executes, even if its own work drops
            // the last other reference. It is given back on both ways out.
            ++object->refCount;
            try {
                object->execute(*this);
            } catch (...) {
                releaseObject(object);
                throw;
            }
            releaseObject(object);
            // What is still to be done stays on the execution stack, which the next run serves
            // before it asks the parser for a token.
            if (suspend) return;
        } else {
            operandStack.push(object);
        }
    }
}

namespace {

// Marks every body reachable from the values it is given. Iterative: a long
// chain of nested arrays must not exhaust the machine stack.
class Marker : public ReferenceVisitor {
public:
    // Only queues the object. The bodies' visitReferences calls come back here, so nesting grows
    // this list and not the call depth.
    void operator()(const PostscriptObject* object) override {
        if (object) pending_.push_back(object);
    }

    void markAll() {
        while (!pending_.empty()) {
            const PostscriptObject* object = pending_.back();
            pending_.pop_back();
            switch (object->type) {
            case ps_array:
            case ps_string:
            case ps_dictionary:
            case ps_file: {
                CompositeData* body = static_cast<const CompositeObject*>(object)->body;
                // Marking before visiting ends cycles, such as a dictionary that contains itself,
                // and visits a shared body once.
                if (body->marked) break;
                body->marked = true;
                body->visitReferences(*this);
                break;
            }
            // These get no mark of their own, but some, such as loop records, hold values that
            // must be reached.
            default:
                object->visitReferences(*this);
                break;
            }
        }
    }

private:
    std::vector<const PostscriptObject*> pending_;
};

void visitStack(const ObjectStack& stack, ReferenceVisitor& visit) {
    for (PostscriptObject* object : stack.elements()) visit(object);
}

}  // namespace

void Interpreter::removeRootSource(const RootSource* source) {
    // Drops every entry for this source if it was added more than once, and does nothing if it is
    // absent.
    rootSources_.erase(std::remove(rootSources_.begin(), rootSources_.end(), source), rootSources_.end());
}

size_t Interpreter::reclaimMemory() { return runDepth_ == 0 ? reclaim() : 0; }

// Values held only by a local variable of an operator are not among these roots, which is why the
// callers allow this only between runs or between two objects of the outermost run.
size_t Interpreter::reclaim() {
    Marker marker;
    visitStack(operandStack, marker);
    visitStack(executionStack, marker);
    visitStack(deferredStack, marker);
    visitStack(dictionaries->dictionaryStack, marker);
    // Built-in dictionaries that a program may have taken off the stack.
    marker(dictionaries->systemdict);
    marker(dictionaries->globaldict);
    marker(dictionaries->userdict);
    marker(dictionaries->errordict);
    marker(dictionaries->fontDirectory);
    for (const RootSource* source : rootSources_) source->visitRoots(marker);
    marker.markAll();
    size_t freed = spaces.local->sweep() + spaces.global->sweep();
    // Waiting for at least as many new bodies as survived keeps the marking cost in proportion:
    // with 30000 live the next reclamation is 100000 bodies away, with 250000 live it is 250000
    // away. This also overwrites the 0 that charged() stores to ask for an early one.
    nextReclaim_ = bodiesMade() + std::max<uint64_t>(reclaimAfterBodies,
                                                     spaces.local->liveBodies + spaces.global->liveBodies);
    uint64_t refund = std::min<uint64_t>(freed, memoryCharged);
    memoryCharged -= refund;
    memoryBudget += refund;
    // Comes before the next threshold is set, since it may lower memoryCharged further.
    settleStacks();
    nextReclaimCharge_ = memoryCharged + kReclaimAfterBytes;
    return freed;
}

void Interpreter::runProcsets() {
    // load fetches each operator's value at once, so all the operators named here must be
    // registered before this runs. The text uses its own results: the first definition makes |
    // stand for def, and the second already ends with it.
    static const char kAbbreviations[] =
        "/| /def load def /, /load load | /~ /exch load def /? /ifelse load def /! /pop load def "
        "/` /begin load def /^ /index load def /@ /dup load def /+ /translate load def /$ /roll load def "
        "/U /userdict load def /- /rlineto load def /& /currentdict load def /: /gsave load def "
        "/; /grestore load def /F /false load def /T /true load def /N /newpath load def /E /end load def "
        "/Ac /arc load def /An /arcn load def /A /ashow load def /D /awidthshow load def "
        "/C /closepath load def /O /eofill load def /I /lineto load def /-C /rcurveto load def "
        "/-M /rmoveto load def /+S /scale load def /Ji /setfont load def /Lc /setlinecap load def "
        "/Lj /setlinejoin load def /Lw /setlinewidth load def /S /show load def /LH /showpage load def "
        "/K /stroke load def /W /widthshow load def /b {bind def} bind def ";
    // Needs StandardEncoding, so it runs last. The dictionary is sized for exactly the seven
    // entries defined in it, the matrix scales 1000 font units to 1, and the final pop removes the
    // font that definefont returns.
    static const char kHelvetica[] =
        "/Helvetica 7 dict begin /FontName /Helvetica  def /FontType 1 def /PaintType 0 def "
        "/FontMatrix [0.001 0 0 0.001 0 0] def /Encoding StandardEncoding def "
        "/FontBBox {-174 -285 1028 953} def /UniqueID 15139632 def currentdict end definefont pop ";
    try {
        // The length leaves out the terminating zero byte, which is not part of the program.
        run(kAbbreviations, sizeof kAbbreviations - 1);
        std::string encoding = standardEncodingProgram();
        run(encoding.data(), encoding.size());
        run(kHelvetica, sizeof kHelvetica - 1);
    } catch (const Ex& e) {
        debugOut((std::string("Exception in Procset:") + e.message()).c_str());
    }
}

void Interpreter::reportUndefinedNames(const char* bytes, size_t length) {
    // A parser of its own leaves the main parser's input and half-read token undisturbed.
    Parser scanner(spaces, *dictionaries);
    scanner.setInput(bytes, bytes + length);
    std::map<std::string, int> counts;
    try {
        while (PostscriptObject* token = scanner.nextToken()) {
            if (token->type == ps_name) {
                const std::string& text = static_cast<NameObject*>(token)->text;
                // Counts only names of two or more letters, all from a to z: "foo" qualifies, "x",
                // "Foo" and "a1" do not. As nothing is executed, a name that this same buffer
                // would define is still counted.
                bool lower = text.size() > 1;
                for (char c : text)
                    if (c < 'a' || c > 'z') lower = false;
                if (lower && !dictionaries->lookup(text)) ++counts[text];
            }
            // No stack takes the token here, so it is deleted at once.
            deleteIfUnreferenced(token);
        }
    } catch (const Ex&) {
        // A token that cannot be scanned ends the pass; report what was found.
    }
    // The map is ordered, so the names come out alphabetically.
    for (auto& entry : counts) debugOut(formatString("%s (%d)\n", entry.first.c_str(), entry.second).c_str());
}

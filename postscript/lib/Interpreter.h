// The PostScript machine of one converter handle. It is fed one buffer per
// call and runs it to the end; stacks, definitions, a half-read token, a
// half-built procedure and a suspended read carry over to the next buffer.
#pragma once

#include "DictionarySet.h"
#include "ObjectStack.h"
#include "Parser.h"
#include "PostscriptObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ImplementedGenOps;

// A holder outside the interpreter (the converter's graphics state: its
// current font, patterns) that keeps values alive across reclamation.
class RootSource {
public:
    // Calls visit for every value the holder keeps.
    virtual void visitRoots(ReferenceVisitor& visit) const = 0;

protected:
    ~RootSource() = default;
};

class Interpreter {
public:
    // Executed objects one run may take before it is ended as a runaway
    // (about half a second of the tightest loop).
    static constexpr uint64_t kDefaultExecutionBudget = 50000000ULL;
    // What one entry of the operand, execution or dictionary stack costs the
    // memory budget beyond the first kFreeStackEntries (which every program
    // may use for nothing): its place and the small value it may be the
    // only holder of.
    static constexpr uint64_t kStackEntryCost = 64;
    static constexpr size_t kFreeStackEntries = 4096;
    // Stack entries charged ahead, so that the loop charges seldom.
    static constexpr size_t kStackChargeStep = 1024;

    Interpreter();
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Defines an operator in systemdict; the last registration of a name wins.
    void registerOperator(NameObject* op) { dictionaries->registerOperator(op); }
    void registerLanguageOperators();

    // Runs one buffer; returns when it is used up or a read suspends.
    void run(const char* bytes, size_t length);
    void run(const std::string& text) { run(text.data(), text.size()); }
    // The built-in abbreviations, StandardEncoding and the Helvetica font.
    void runProcsets();
    // Writes "%s (%d)\n" for every lower-case name of the buffer that is not
    // defined, to the debugger output. Nothing is executed.
    void reportUndefinedNames(const char* bytes, size_t length);
    void appendOutput(const std::string& text) { output += text; }
    // What =, == and stack wrote during the last run.
    const std::string& outputText() const { return output; }

    // Sets the executable flag and position 0 of a procedure and pushes it
    // (any other object unchanged) onto the execution stack.
    void runProcedure(PostscriptObject* procedure) {
        if (procedure && procedure->type == ps_array && static_cast<ArrayObject*>(procedure)->isProcedure()) {
            procedure->executable = true;
            static_cast<ArrayObject*>(procedure)->position = 0;
        }
        executionStack.push(procedure);
    }

    void setExecutionBudget(uint64_t budget) { executionBudget_ = budget; }
    // Counts executed objects against the budget of the current run.
    void spend(uint64_t objects) {
        if (budgetLeft_ < objects) budgetExhausted();
        budgetLeft_ -= objects;
    }
    uint64_t executionBudget() const { return executionBudget_; }
    // Ends a run whose program took all the memory budget ("Memory limit
    // exceeded"). Like an exhausted execution budget, it leaves the operand,
    // execution and dictionary stacks cleared (the dictionary stack down to
    // systemdict, globaldict and userdict) once the run has unwound, so that
    // no later buffer resumes a runaway program or inherits what it piled up.
    [[noreturn]] void memoryExhausted();
    // The same for another limit (a stack too deep), with its own message.
    [[noreturn]] void stacksExhausted(const char* unit, int line, const char* message);
    // The most the last (or current) outermost run added to the memory
    // charge at any moment.
    uint64_t runPeakCharge() const { return peakMemoryCharged_ - runStartCharge_; }

    // Frees every composite body that nothing reachable refers to and
    // returns about the bytes freed; the memory budget gets them back (up to
    // what was charged). Reachable means held, directly or through other
    // bodies, by the operand, execution, deferred or dictionary stack, a
    // built-in dictionary, a loop or stopped record, a filter, or a
    // registered root source. Call it only between runs: an operator's
    // popped operands are held by nothing else, so a call during a run (from
    // an operator) does nothing and returns 0.
    // run also reclaims by itself, between two executed objects of the
    // outermost run (never inside an operator), once reclaimAfterBodies
    // bodies (or as many as were live after the last reclamation, if that
    // is more) have been made since, or kReclaimAfterBytes charged to the
    // memory budget: so a root source must hold its values whenever no
    // operator runs.
    size_t reclaimMemory();
    static constexpr uint64_t kDefaultReclaimAfterBodies = 100000;
    static constexpr uint64_t kReclaimAfterBytes = 16ULL << 20;
    // 0: run never reclaims by itself.
    uint64_t reclaimAfterBodies = kDefaultReclaimAfterBodies;
    // The source must stay alive until it is removed (or the interpreter is).
    void addRootSource(const RootSource* source) { rootSources_.push_back(source); }
    void removeRootSource(const RootSource* source);

    // New values in the current memory space, count 0.
    StringObject* newString(const char* text) { return newStringObject(spaces, text); }
    ArrayObject* newArray(char kind = '[') { return newArrayObject(spaces, kind); }
    DictionaryObject* newDictionary() { return newDictionaryObject(spaces); }

    std::unique_ptr<Parser> parser;
    ObjectStack operandStack;
    ObjectStack executionStack;
    ObjectStack deferredStack;
    MemorySpaces spaces;
    std::unique_ptr<DictionarySet> dictionaries;
    // What the generated operators call.
    std::unique_ptr<ImplementedGenOps> implementation;
    int32_t saveLevel;
    bool suspend;
    std::string output;
    // Bytes that new arrays and strings may still take: their bodies live as
    // long as the interpreter, so a program that keeps making them is
    // stopped here instead of exhausting memory.
    static constexpr uint64_t kDefaultMemoryBudget = 512ULL << 20;
    uint64_t memoryBudget = kDefaultMemoryBudget;
    // What one buffer's run may add to the charge (net of what reclamation
    // gives back), so that no piece makes a call run away in memory even
    // while the budget has room.
    static constexpr uint64_t kDefaultRunMemoryAllowance = 64ULL << 20;
    uint64_t runMemoryAllowance = kDefaultRunMemoryAllowance;
    // Whether a charge of `bytes` stays within the budget and the run's
    // allowance.
    bool mayCharge(uint64_t bytes) const {
        return bytes <= memoryBudget && memoryCharged + bytes <= runChargeLimit_;
    }
    // What has been taken from the budget and not given back.
    uint64_t memoryCharged = 0;
    // Called after a charge: enough of them start a reclamation.
    void charged() {
        if (memoryCharged > peakMemoryCharged_) peakMemoryCharged_ = memoryCharged;
        if (memoryCharged >= nextReclaimCharge_) nextReclaim_ = 0;
    }
    // Stack entries charged to the memory budget so far (beyond the free
    // ones).
    size_t stackEntriesCharged() const { return stackEntriesCharged_ - kFreeStackEntries; }

private:
    [[noreturn]] void budgetExhausted();
    void runLoop();
    size_t stackEntries() const {
        return operandStack.elements().size() + executionStack.elements().size() +
               dictionaries->dictionaryStack.elements().size();
    }
    // Charges the stacks' growth past what was charged (and a step ahead).
    void chargeStacks();
    // Gives back what the stacks no longer take, keeping a step ahead.
    void settleStacks();
    void clearAfterExhaustion();

    uint64_t executionBudget_ = kDefaultExecutionBudget;
    uint64_t budgetLeft_ = 0;
    // Set when a budget ran out: the outermost run clears the stacks.
    bool exhausted_ = false;
    // The entries the stacks may hold before the next charge.
    size_t stackEntriesCharged_ = kFreeStackEntries;
    uint64_t peakMemoryCharged_ = 0;
    // The charge the current outermost run may reach.
    uint64_t runChargeLimit_ = ~0ULL;
    uint64_t runStartCharge_ = 0;
    std::vector<const RootSource*> rootSources_;
    uint64_t bodiesMade() const { return spaces.bodiesMade; }
    size_t reclaim();
    // The body count and the charge at which run reclaims next.
    uint64_t nextReclaim_ = 0;
    uint64_t nextReclaimCharge_ = kReclaimAfterBytes;
    // Runs under way: run may be entered again from an operator.
    int runDepth_ = 0;
};

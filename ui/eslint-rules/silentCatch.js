// A catch that drops its error (takes none, or never reads the one it takes)
// hides a failure behind a fallback. It passes only when it hands the failure
// to a helper that shows or keeps it, throws one of its own, or carries a
// reason: a comment on its line, the line above, or opening its block (with
// the line comments that run on from it) that names the failure it expects
// ("storage unavailable", "text that does not parse", "a failed read",
// "without the list"). A comment that names none (what the code does next,
// why a value is read) is no reason, and neither is a failure named only in
// an aside in parentheses.

// Whether a node is the failure handler of .catch(handler) or
// .then(onValue, handler).
const inFailureSlot = (node) => {
  const call = node.parent;
  if (call?.type !== "CallExpression" || call.callee.type !== "MemberExpression" || call.callee.computed) return false;
  const name = call.callee.property.name;
  return (name === "catch" && call.arguments[0] === node) || (name === "then" && call.arguments[1] === node);
};
const isCatchHandler = (node) => (node.type === "ArrowFunctionExpression" || node.type === "FunctionExpression") && inFailureSlot(node);

// Words that name a failure: what went wrong, not what the code does next.
const FAILURE =
  /\b(?:fail\w*|error\w*|unavailable|unreadable|unparsable|unparseable|refus\w*|reject\w*|denied|cannot|can't|could not|couldn't|does not|doesn't|did not|didn't|do not|is not|isn't|not (?:JSON|a|an|there|yet|found|known|ready|reachable|available|readable|answered)|no longer|without|missing|absent|gone|lost|broken|invalid|corrupt\w*|times? out|timed out|too late|late|stale|busy|closed|aborted|cancel\w*|offline|unknown|unplugged|disconnected|never answers|no (?:answer|reply|storage|session|events?|bus|list|such))\b/i;
const namesFailure = (text) => FAILURE.test(text.replace(/\([^()]*\)/g, " "));

const calleeName = (callee) => {
  if (callee.type === "Identifier") return callee.name;
  if (callee.type === "MemberExpression" && !callee.computed && callee.property.type === "Identifier") return callee.property.name;
  if (callee.type === "ChainExpression") return calleeName(callee.expression);
  return null;
};

export default {
  meta: {
    type: "problem",
    docs: { description: "Refuse a catch that drops its error without showing it, keeping it or saying why" },
    schema: [
      {
        type: "object",
        properties: { helpers: { type: "array", items: { type: "string" } } },
        additionalProperties: false,
      },
    ],
    messages: {
      silent:
        'This catch drops its error: show it, keep it with its reason (traceFailure("what failed")), or say on this line or the line above which failure it expects and why that does not matter.',
    },
  },
  create(context) {
    const helpers = new Set(context.options[0]?.helpers ?? ["traceFailure"]);
    const source = context.sourceCode;
    // Handlers entered and not yet left, each with whether it reached a helper.
    const open = [];

    const dropsError = (node, param) => {
      if (!param) return true;
      if (param.type !== "Identifier") return false;
      const variable = source.getDeclaredVariables(node).find((v) => v.name === param.name);
      return variable !== undefined && variable.references.length === 0;
    };

    // A comment that ends on the line above the catch (or above its handler,
    // when that starts on a line of its own) or on that line, or one that
    // opens the handler's block, each with the line comments that run on
    // from it above or below; it explains when it names a failure.
    const explained = (lines, body) => {
      const comments = source.getAllComments();
      const run = (i, step) => {
        const parts = [];
        for (let j = i; j >= 0 && j < comments.length; j += step) {
          const next = comments[j + step];
          parts.push(comments[j].value);
          if (comments[j].type !== "Line" || next === undefined || next.type !== "Line") break;
          if (Math.abs(next.loc.start.line - comments[j].loc.start.line) !== 1) break;
        }
        return (step < 0 ? parts.reverse() : parts).join(" ");
      };
      return comments.some((c, i) => {
        if (lines.some((line) => c.loc.end.line === line || c.loc.end.line === line - 1)) return namesFailure(run(i, -1));
        if (body?.type === "BlockStatement" && c.range[0] > body.range[0] && c.range[1] < body.range[1] && c.loc.start.line <= body.loc.start.line + 1)
          return namesFailure(run(i, 1));
        return false;
      });
    };

    const enter = (node, param, lines, body) => open.push({ node, drops: dropsError(node, param), lines, body, helped: false });
    const leave = () => {
      const h = open.pop();
      if (h.drops && !h.helped && !explained(h.lines, h.body)) context.report({ node: h.node, messageId: "silent" });
    };

    const enterFn = (node) => {
      if (!isCatchHandler(node)) return;
      enter(node, node.params[0], [node.parent.callee.property.loc.start.line, node.loc.start.line], node.body);
    };
    const leaveFn = (node) => {
      if (isCatchHandler(node)) leave();
    };

    return {
      ArrowFunctionExpression: enterFn,
      "ArrowFunctionExpression:exit": leaveFn,
      FunctionExpression: enterFn,
      "FunctionExpression:exit": leaveFn,
      CatchClause: (node) => enter(node, node.param, [node.loc.start.line], node.body),
      "CatchClause:exit": leave,
      // A catch that throws passes a failure on, in its own words.
      ThrowStatement() {
        if (open.length > 0) open[open.length - 1].helped = true;
      },
      CallExpression(node) {
        const name = calleeName(node.callee);
        // Only the innermost handler: a helper an inner catch calls says
        // nothing of the failure of the one around it.
        // (.catch(traceFailure(…)) keeps that promise's failure, not this one's.)
        if (name !== null && helpers.has(name) && open.length > 0 && !inFailureSlot(node)) open[open.length - 1].helped = true;
      },
    };
  },
};

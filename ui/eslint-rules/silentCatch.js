// A catch that drops its error (takes none, or never reads the one it takes)
// hides a failure behind a fallback. It passes only when it hands the failure
// to a helper that shows or keeps it, throws one of its own, or carries a
// comment saying why the failure does not matter: on its line, the line
// above, or opening its block.

// Whether a node is the failure handler of .catch(handler) or
// .then(onValue, handler).
const inFailureSlot = (node) => {
  const call = node.parent;
  if (call?.type !== "CallExpression" || call.callee.type !== "MemberExpression" || call.callee.computed) return false;
  const name = call.callee.property.name;
  return (name === "catch" && call.arguments[0] === node) || (name === "then" && call.arguments[1] === node);
};
const isCatchHandler = (node) => (node.type === "ArrowFunctionExpression" || node.type === "FunctionExpression") && inFailureSlot(node);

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
        'This catch drops its error: show it, keep it with its reason (traceFailure("what failed")), or say on this line or the line above why it does not matter.',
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
    // opens the handler's block.
    const explained = (lines, body) =>
      source
        .getAllComments()
        .some(
          (c) =>
            lines.some((line) => c.loc.end.line === line || c.loc.end.line === line - 1) ||
            (body?.type === "BlockStatement" && c.range[0] > body.range[0] && c.range[1] < body.range[1] && c.loc.start.line <= body.loc.start.line + 1),
        );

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

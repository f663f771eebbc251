import protobuf from 'protobufjs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Message } from '../contract.ts';

const here = path.dirname(fileURLToPath(import.meta.url));
export const frameSchemaPath = path.join(here, 'frames.proto');
const root = protobuf.loadSync(frameSchemaPath);
export const Frame = root.lookupType('parlette.live.Frame');

export type EventObject = { type: string } & Record<string, unknown>;

const PRESENCE: Record<string, number> = {
  online: 1,
  away: 2,
  busy: 3,
  working: 4,
  idle: 5,
  offline: 6,
};

const ms = (isoText: unknown): number | undefined => {
  if (typeof isoText !== 'string') return undefined;
  const t = Date.parse(isoText);
  return Number.isFinite(t) && t >= 0 ? t : undefined;
};
const opt = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function wireMessage(m: Message): Record<string, unknown> {
  return {
    id: m.id,
    conversationId: m.conversationId,
    memberId: m.memberId,
    parentId: m.parentId ?? undefined,
    bodyMd: m.bodyMd,
    attachmentsJson: JSON.stringify(m.attachmentsJson ?? []),
    mentions: m.mentions ?? [],
    ts: ms(m.ts) ?? 0,
    reactions: JSON.stringify(m.reactions ?? []),
    replyCount: m.replyCount ?? 0,
    seq: typeof m.seq === 'number' ? m.seq : undefined,
  };
}

/**
 * The typed body for an event, or null when the type has none or the event carries members the
 * typed body cannot hold (a failed run's errors), in which case it must travel as JSON.
 */
function typedBody(e: EventObject): [string, Record<string, unknown>] | null {
  switch (e.type) {
    case 'hello': {
      const rt = e.rt as
        { v: number; resume: boolean; workspaceId: string; cursor?: string } | undefined;
      return [
        'hello',
        {
          memberId: e.memberId,
          userId: e.userId,
          subscribedConversations: e.subscribedConversations,
          rt: rt
            ? { v: rt.v, resume: rt.resume, workspaceId: rt.workspaceId, cursor: rt.cursor }
            : undefined,
        },
      ];
    }
    case 'resume.ok':
      return ['resumeOk', { replayed: e.replayed, cursor: e.cursor }];
    case 'resume.resync':
      return ['resumeResync', { reason: e.reason, cursor: opt(e.cursor) }];
    case 'ping':
      return ['ping', {}];
    case 'message.new':
      return [
        'messageNew',
        { conversationId: e.conversationId, message: wireMessage(e.message as Message) },
      ];
    case 'message.edited':
      return [
        'messageEdited',
        {
          conversationId: e.conversationId,
          messageId: e.messageId,
          bodyMd: e.bodyMd,
          editedAt: ms(e.editedAt) ?? 0,
        },
      ];
    case 'message.deleted':
      return ['messageDeleted', { conversationId: e.conversationId, messageId: e.messageId }];
    case 'reaction.toggled':
      return [
        'reactionToggled',
        {
          conversationId: e.conversationId,
          messageId: e.messageId,
          memberId: e.memberId,
          emoji: e.emoji,
          added: e.added === true,
        },
      ];
    case 'typing':
      return ['typing', { conversationId: e.conversationId, memberId: e.memberId }];
    case 'presence.update':
      return ['presenceUpdate', { memberId: e.memberId, status: PRESENCE[String(e.status)] ?? 0 }];
    case 'conversation.read':
      return [
        'conversationRead',
        {
          conversationId: e.conversationId,
          memberId: e.memberId,
          lastReadAt: ms(e.lastReadAt),
          unread: e.unread === true,
        },
      ];
    case 'agent.run.started':
      return [
        'agentRunStarted',
        {
          conversationId: opt(e.conversationId),
          agentId: e.agentId,
          agentName: opt(e.agentName),
          agentHandle: opt(e.agentHandle),
          runId: e.runId,
          trigger: e.trigger,
        },
      ];
    case 'agent.run.finished':
      if (Array.isArray(e.errors) && e.errors.length > 0) return null;
      return [
        'agentRunFinished',
        {
          conversationId: opt(e.conversationId),
          agentId: e.agentId,
          runId: e.runId,
          status: e.status,
        },
      ];
    default:
      return null;
  }
}

export function hasTypedBody(e: EventObject): boolean {
  return typedBody(e) !== null;
}

/** Encodes one event as a binary frame: its typed body when it has one, else body 99. */
export function encodeFrame(e: EventObject, cursor?: string): Uint8Array {
  const typed = typedBody(e);
  const fields: Record<string, unknown> = { cursor: cursor ?? '' };
  if (typed) {
    fields[typed[0]] = typed[1];
  } else {
    const full = cursor ? { ...e, _c: cursor } : e;
    fields.generic = { type: e.type, json: JSON.stringify(full) };
  }
  return Frame.encode(Frame.fromObject(fields)).finish();
}
